// The stack scrub zeroes what deeper, returned calls left, on threads of every
// stack size the program runs commands on, stays clear of a small stack's low
// end, writes nothing from a signal handler's alternate stack, and leaves no
// vector register holding what it held before.

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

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

// One mapping holding a thread's own stack and an alternate signal stack
// beside it, with a gap between them and a margin on the alternate stack's
// far side; everything but the thread's stack starts as filler bytes.
class StackPair {
 public:
  static constexpr std::size_t thread_bytes = 512 * kib;
  // Wider than the scrub's depth, so a scrub from the alternate stack that
  // counted the room from the thread's low end stays inside the mapping.
  static constexpr std::size_t gap_bytes = 320 * kib;
  static constexpr std::size_t alternate_bytes = 128 * kib;
  static constexpr std::size_t margin_bytes = 16 * kib;
  // Where the signal's frame and the handler's calls may write.
  static constexpr std::size_t handler_bytes = 32 * kib;
  static constexpr unsigned char filler = 0xa5;

  explicit StackPair(bool alternate_above) {
    constexpr std::size_t total = thread_bytes + gap_bytes + alternate_bytes + margin_bytes;
    void* mapped = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED) return;
    base_ = static_cast<unsigned char*>(mapped);
    std::memset(base_, filler, total);
    if (alternate_above) {
      thread_ = base_;
      alternate_ = base_ + thread_bytes + gap_bytes;
      filled_ = {Area{thread_ + thread_bytes, gap_bytes}, Area{alternate_ + alternate_bytes, margin_bytes}};
    } else {
      alternate_ = base_ + margin_bytes;
      thread_ = alternate_ + alternate_bytes + gap_bytes;
      filled_ = {Area{base_, margin_bytes}, Area{alternate_ + alternate_bytes, gap_bytes}};
    }
  }
  ~StackPair() {
    if (base_ != nullptr) munmap(base_, thread_bytes + gap_bytes + alternate_bytes + margin_bytes);
  }
  StackPair(const StackPair&) = delete;
  StackPair& operator=(const StackPair&) = delete;

  bool mapped() const { return base_ != nullptr; }
  unsigned char* thread_stack() const { return thread_; }
  unsigned char* alternate_stack() const { return alternate_; }
  bool on_alternate_stack(const void* frame) const {
    const auto* at = static_cast<const unsigned char*>(frame);
    return at >= alternate_ && at < alternate_ + alternate_bytes;
  }

  // Bytes that are no longer filler: outside the alternate stack, and in its
  // part below where the handler reaches.
  std::size_t changed_outside() const { return changed(filled_[0]) + changed(filled_[1]); }
  std::size_t changed_below_handler() const { return changed({alternate_, alternate_bytes - handler_bytes}); }

 private:
  struct Area {
    const unsigned char* start;
    std::size_t size;
  };
  static std::size_t changed(Area area) {
    asm volatile("" : : "r"(area.start) : "memory");
    return static_cast<std::size_t>(
        std::count_if(area.start, area.start + area.size, [](unsigned char b) { return b != filler; }));
  }

  unsigned char* base_ = nullptr;
  unsigned char* thread_ = nullptr;
  unsigned char* alternate_ = nullptr;
  std::array<Area, 2> filled_{};
};

// What the handler saw; written from the handler, read after the join.
const void* volatile handler_frame = nullptr;

void scrub_in_handler(int) {
  handler_frame = __builtin_frame_address(0);
  scrub_stack();
}

// Runs on the pair's thread stack: scrubs once (the bounds are read then, as
// a handler may not), then scrubs from a handler on the alternate stack.
void* scrub_from_alternate_stack(void* raw) {
  const auto& pair = *static_cast<const StackPair*>(raw);
  scrub_stack();
  stack_t alternate{};
  alternate.ss_sp = pair.alternate_stack();
  alternate.ss_size = StackPair::alternate_bytes;
  stack_t previous{};
  if (sigaltstack(&alternate, &previous) != 0) return nullptr;
  raise(SIGUSR1);
  sigaltstack(&previous, nullptr);
  return nullptr;
}

// The handler for SIGUSR1 while it lives, the one before it after.
class ScrubbingHandler {
 public:
  ScrubbingHandler() {
    struct sigaction action {};
    action.sa_handler = scrub_in_handler;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    installed_ = sigaction(SIGUSR1, &action, &previous_) == 0;
  }
  ~ScrubbingHandler() {
    if (installed_) sigaction(SIGUSR1, &previous_, nullptr);
  }
  ScrubbingHandler(const ScrubbingHandler&) = delete;
  ScrubbingHandler& operator=(const ScrubbingHandler&) = delete;
  bool installed() const { return installed_; }

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

TEST(StackScrub, WritesNothingFromASignalHandlerOnAnAlternateStack) {
  const ScrubbingHandler handler;
  ASSERT_TRUE(handler.installed());
  for (const bool above : {true, false}) {
    SCOPED_TRACE(above ? "the alternate stack above the thread's" : "the alternate stack below the thread's");
    StackPair pair(above);
    ASSERT_TRUE(pair.mapped());
    handler_frame = nullptr;
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstack(&attributes, pair.thread_stack(), StackPair::thread_bytes), 0);
    pthread_t thread{};
    const int created = pthread_create(&thread, &attributes, scrub_from_alternate_stack, &pair);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(created, 0);
    pthread_join(thread, nullptr);
    ASSERT_TRUE(pair.on_alternate_stack(handler_frame)) << "the handler did not run on the alternate stack";
    EXPECT_EQ(pair.changed_outside(), 0u);
    EXPECT_EQ(pair.changed_below_handler(), 0u);
  }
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
