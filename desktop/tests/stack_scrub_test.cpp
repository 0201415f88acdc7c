// The stack scrub zeroes what deeper, returned calls left, on threads of every
// stack size the program runs commands on, stays clear of a small stack's low
// end, and leaves no vector register holding what it held before.

#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "shell/stack_scrub.hpp"
#include "stack_sentinel.hpp"

namespace {

using zuvavir::desktop::scrub_stack;
using zuvavir::desktop::stack_scrub_floor;

constexpr std::size_t kib = 1024;

// Runs `body` on a new thread with a stack of `stack_bytes` (0: the default
// for new threads, which the runtime's pool uses) and waits for it.
void run_on_thread(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  if (stack_bytes != 0) {
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stack_bytes, PTHREAD_STACK_MIN)), 0);
  }
  pthread_t thread{};
  const int created = pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        (*static_cast<const std::function<void()>*>(raw))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(created, 0);
  pthread_join(thread, nullptr);
}

// Leaves the sentinel `depth` bytes down (none for 0), checks that it can be
// seen, scrubs, and checks that it is gone.
void leave_scrub_and_look(std::size_t depth) {
  const stack_sentinel::StackRange stack = stack_sentinel::this_thread_stack();
  ASSERT_NE(stack.low, 0u);
  if (depth != 0) {
    stack_sentinel::leave_at_depth(depth);
    ASSERT_TRUE(stack_sentinel::holds_pattern(stack)) << "the look cannot see what was left";
  }
  scrub_stack();
  if (depth != 0) {
    EXPECT_FALSE(stack_sentinel::holds_pattern(stack));
  }
}

TEST(StackScrub, ZeroesWhatADeeperCallLeftOnEveryKindOfThread) {
  struct Case {
    const char* thread;
    std::size_t stack_bytes;  // 0: the default for new threads
    std::size_t depth;        // where the sentinel is left
  };
  const Case cases[] = {
      {"the context thread's 8 MiB", 8192 * kib, 200 * kib},
      {"the default, as the runtime's workers and blocking threads have", 0, 200 * kib},
      {"128 KiB, less than the scrub's depth", 128 * kib, 64 * kib},
      {"64 KiB", 64 * kib, 16 * kib},
      // Zeroing 256 KiB there would run into the guard page and end the process.
      {"16 KiB less than the floor: nothing is written", stack_scrub_floor - 16 * kib, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thread);
    run_on_thread(c.stack_bytes, [&] { leave_scrub_and_look(c.depth); });
  }
  SCOPED_TRACE("the main thread, where the window's loop runs");
  leave_scrub_and_look(200 * kib);
}

#if defined(__x86_64__)
constexpr std::size_t vector_bytes = 64;  // one zmm register
constexpr std::size_t register_count = 16;
using RegisterDump = std::array<unsigned char, register_count * vector_bytes>;

// The sentinel twice, enough for one zmm register; in static storage.
const unsigned char* sentinel_vector() {
  static unsigned char bytes[vector_bytes];
  std::memcpy(bytes, stack_sentinel::pattern().data(), 32);
  std::memcpy(bytes + 32, stack_sentinel::pattern().data(), 32);
  return bytes;
}

bool holds_sentinel(const RegisterDump& dump) {
  const auto piece = stack_sentinel::pattern().first(16);
  return std::search(dump.begin(), dump.end(), piece.begin(), piece.end()) != dump.end();
}

// xmm0-15 hold the sentinel when the scrub begins; what they hold after it.
RegisterDump sse_registers_after_a_scrub() {
  asm volatile(
      "movdqu (%0), %%xmm0\n\tmovdqa %%xmm0, %%xmm1\n\tmovdqa %%xmm0, %%xmm2\n\tmovdqa %%xmm0, %%xmm3\n\t"
      "movdqa %%xmm0, %%xmm4\n\tmovdqa %%xmm0, %%xmm5\n\tmovdqa %%xmm0, %%xmm6\n\tmovdqa %%xmm0, %%xmm7\n\t"
      "movdqa %%xmm0, %%xmm8\n\tmovdqa %%xmm0, %%xmm9\n\tmovdqa %%xmm0, %%xmm10\n\tmovdqa %%xmm0, %%xmm11\n\t"
      "movdqa %%xmm0, %%xmm12\n\tmovdqa %%xmm0, %%xmm13\n\tmovdqa %%xmm0, %%xmm14\n\tmovdqa %%xmm0, %%xmm15"
      :
      : "r"(sentinel_vector())
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
        "xmm13", "xmm14", "xmm15");
  scrub_stack();
  RegisterDump dump{};
  asm volatile(
      "movdqu %%xmm0, 0(%0)\n\tmovdqu %%xmm1, 64(%0)\n\tmovdqu %%xmm2, 128(%0)\n\tmovdqu %%xmm3, 192(%0)\n\t"
      "movdqu %%xmm4, 256(%0)\n\tmovdqu %%xmm5, 320(%0)\n\tmovdqu %%xmm6, 384(%0)\n\tmovdqu %%xmm7, 448(%0)\n\t"
      "movdqu %%xmm8, 512(%0)\n\tmovdqu %%xmm9, 576(%0)\n\tmovdqu %%xmm10, 640(%0)\n\tmovdqu %%xmm11, 704(%0)\n\t"
      "movdqu %%xmm12, 768(%0)\n\tmovdqu %%xmm13, 832(%0)\n\tmovdqu %%xmm14, 896(%0)\n\tmovdqu %%xmm15, 960(%0)"
      :
      : "r"(dump.data())
      : "memory");
  return dump;
}

// The same for zmm16-31, where glibc's string functions work on processors
// with AVX-512.
[[gnu::target("avx512f")]] RegisterDump upper_registers_after_a_scrub() {
  asm volatile(
      "vmovdqu64 (%0), %%zmm16\n\tvmovdqa64 %%zmm16, %%zmm17\n\tvmovdqa64 %%zmm16, %%zmm18\n\t"
      "vmovdqa64 %%zmm16, %%zmm19\n\tvmovdqa64 %%zmm16, %%zmm20\n\tvmovdqa64 %%zmm16, %%zmm21\n\t"
      "vmovdqa64 %%zmm16, %%zmm22\n\tvmovdqa64 %%zmm16, %%zmm23\n\tvmovdqa64 %%zmm16, %%zmm24\n\t"
      "vmovdqa64 %%zmm16, %%zmm25\n\tvmovdqa64 %%zmm16, %%zmm26\n\tvmovdqa64 %%zmm16, %%zmm27\n\t"
      "vmovdqa64 %%zmm16, %%zmm28\n\tvmovdqa64 %%zmm16, %%zmm29\n\tvmovdqa64 %%zmm16, %%zmm30\n\t"
      "vmovdqa64 %%zmm16, %%zmm31"
      :
      : "r"(sentinel_vector())
      : "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27",
        "xmm28", "xmm29", "xmm30", "xmm31");
  scrub_stack();
  RegisterDump dump{};
  asm volatile(
      "vmovdqu64 %%zmm16, 0(%0)\n\tvmovdqu64 %%zmm17, 64(%0)\n\tvmovdqu64 %%zmm18, 128(%0)\n\t"
      "vmovdqu64 %%zmm19, 192(%0)\n\tvmovdqu64 %%zmm20, 256(%0)\n\tvmovdqu64 %%zmm21, 320(%0)\n\t"
      "vmovdqu64 %%zmm22, 384(%0)\n\tvmovdqu64 %%zmm23, 448(%0)\n\tvmovdqu64 %%zmm24, 512(%0)\n\t"
      "vmovdqu64 %%zmm25, 576(%0)\n\tvmovdqu64 %%zmm26, 640(%0)\n\tvmovdqu64 %%zmm27, 704(%0)\n\t"
      "vmovdqu64 %%zmm28, 768(%0)\n\tvmovdqu64 %%zmm29, 832(%0)\n\tvmovdqu64 %%zmm30, 896(%0)\n\t"
      "vmovdqu64 %%zmm31, 960(%0)"
      :
      : "r"(dump.data())
      : "memory");
  return dump;
}

// The loader's lazy-binding resolver saves every vector register: whatever
// they hold after a scrub reaches the stack again at the next first call.
TEST(StackScrub, LeavesNoVectorRegisterHoldingWhatItHeld) {
  ASSERT_FALSE(stack_sentinel::pattern().empty());
  EXPECT_FALSE(holds_sentinel(sse_registers_after_a_scrub()));
  if (__builtin_cpu_supports("avx512f")) {
    EXPECT_FALSE(holds_sentinel(upper_registers_after_a_scrub()));
  }
}
#endif

}  // namespace
