#include "shell/stack_scrub.hpp"

#include <alloca.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zuvavir::desktop {

namespace {

struct StackBounds {
  std::uintptr_t low = 0;  // 0 until known
  std::uintptr_t high = 0;
};

// This thread's stack, read once per thread (for the main thread glibc reads
// /proc/self/maps to find it).
thread_local StackBounds stack_bounds;

StackBounds bounds_of_stack() noexcept {
  if (stack_bounds.low != 0) return stack_bounds;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return stack_bounds;
  void* address = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
    const auto low = reinterpret_cast<std::uintptr_t>(address);
    stack_bounds = {low, low + size};
  }
  pthread_attr_destroy(&attributes);
  return stack_bounds;
}

// A frame of its own (alloca in a caller's loop would grow that frame), left
// uninstrumented by AddressSanitizer so the area is the real stack rather
// than the sanitizer's redzoned copy. explicit_bzero is never dropped, and
// the barrier keeps the area alive until it is written.
[[gnu::noinline, gnu::no_sanitize_address]] void zero_below_here(std::size_t size) noexcept {
  void* area = alloca(size);
  explicit_bzero(area, size);
  asm volatile("" : : "r"(area) : "memory");
}

#if defined(__x86_64__)
// glibc's string functions on processors with AVX-512 work in ymm16-31.
[[gnu::target("avx512f")]] void clear_upper_vector_registers() noexcept {
  asm volatile(
      "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
      "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
      "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
      "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
      "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
      "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
      "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
      "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31"
      :
      :
      : "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26",
        "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
}

// The whole of ymm0-15 (of zmm0-15 with AVX-512).
[[gnu::target("avx")]] void clear_avx_registers() noexcept {
  asm volatile("vzeroall"
               :
               :
               : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
                 "xmm12", "xmm13", "xmm14", "xmm15");
}

void clear_sse_registers() noexcept {
  asm volatile(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
      "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
      "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
      "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15"
      :
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
        "xmm12", "xmm13", "xmm14", "xmm15");
}
#endif

}  // namespace

[[gnu::noinline]] void scrub_stack() noexcept {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const StackBounds stack = bounds_of_stack();
  // A frame outside the bounds stands on another stack, such as a signal
  // handler's alternate one: the room below it is not this stack's.
  if (stack.low != 0 && here > stack.low + stack_scrub_floor && here < stack.high) {
    zero_below_here(std::min(stack_scrub_bytes, here - stack.low - stack_scrub_floor));
  }
  clear_vector_registers();
}

void clear_vector_registers() noexcept {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f")) clear_upper_vector_registers();
  if (__builtin_cpu_supports("avx")) {
    clear_avx_registers();
  } else {
    clear_sse_registers();
  }
#endif
}

}  // namespace zuvavir::desktop
