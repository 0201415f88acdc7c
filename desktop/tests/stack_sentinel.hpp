#pragma once
// A recognisable pattern left deep in a thread's stack by a call that has
// returned, and a look for it that the compiler cannot reason about: the
// stack is read through /proc/self/mem, page by page.

#include <alloca.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace stack_sentinel {

inline constexpr std::size_t page_bytes = 4096;

// Random, so no other bytes of the process match it; written straight into
// static storage, so the pattern itself never sits on a stack.
inline std::span<const unsigned char> pattern() {
  static unsigned char bytes[32];
  static const bool filled = ::getrandom(bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes);
  return filled ? std::span<const unsigned char>(bytes) : std::span<const unsigned char>();
}

struct StackRange {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};

// The calling thread's stack as the thread library reports it.
inline StackRange this_thread_stack() {
  StackRange range;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return range;
  void* address = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
    range.low = reinterpret_cast<std::uintptr_t>(address);
    range.high = range.low + size;
  }
  pthread_attr_destroy(&attributes);
  return range;
}

// Writes the pattern `depth` bytes below the caller's frame and returns.
[[gnu::noinline, gnu::no_sanitize_address]] inline void leave_at_depth(std::size_t depth) {
  const std::span<const unsigned char> bytes = pattern();
  auto* area = static_cast<volatile unsigned char*>(alloca(depth));
  for (std::size_t i = 0; i < bytes.size(); ++i) area[i] = bytes[i];
  asm volatile("" : : "r"(area) : "memory");
}

// Whether the pattern is anywhere in `range`; pages not mapped (the main
// thread's stack below its current extent) read as zeros.
inline bool holds_pattern(StackRange range) {
  const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (memory < 0 || pattern().empty()) return false;
  const std::uintptr_t low = range.low / page_bytes * page_bytes;
  std::vector<unsigned char> copy(range.high - low, 0);
  for (std::uintptr_t page = low; page < range.high; page += page_bytes) {
    const std::size_t size = std::min<std::uintptr_t>(page_bytes, range.high - page);
    [[maybe_unused]] const ssize_t got =
        ::pread(memory, copy.data() + (page - low), size, static_cast<off_t>(page));
  }
  ::close(memory);
  return std::search(copy.begin(), copy.end(), pattern().begin(), pattern().end()) != copy.end();
}

}  // namespace stack_sentinel
