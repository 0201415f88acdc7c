// The global operator new and delete linked into every program and suite:
// each delete of the set wipes the block it frees, and each new behaves as
// the standard's (alignment, nothrow, the new-handler).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr std::size_t kSize = 200;
constexpr std::align_val_t kAlignment{64};

// The address as the optimiser cannot follow it, so a read of the freed block
// is a read of memory and nothing else.
const volatile unsigned char* hidden(void* block) {
  auto address = reinterpret_cast<std::uintptr_t>(block);
  asm volatile("" : "+r"(address));
  return reinterpret_cast<const volatile unsigned char*>(address);
}

struct Pair {
  const char* name;
  std::function<void*()> allocate;
  std::function<void(void*)> release;
};

std::vector<Pair> every_pair() {
  return {
      {"new / delete", [] { return ::operator new(kSize); }, [](void* p) { ::operator delete(p); }},
      {"new[] / delete[]", [] { return ::operator new[](kSize); }, [](void* p) { ::operator delete[](p); }},
      {"sized delete", [] { return ::operator new(kSize); }, [](void* p) { ::operator delete(p, kSize); }},
      {"sized delete[]", [] { return ::operator new[](kSize); }, [](void* p) { ::operator delete[](p, kSize); }},
      {"nothrow", [] { return ::operator new(kSize, std::nothrow); }, [](void* p) { ::operator delete(p, std::nothrow); }},
      {"nothrow[]", [] { return ::operator new[](kSize, std::nothrow); }, [](void* p) { ::operator delete[](p, std::nothrow); }},
      {"aligned", [] { return ::operator new(kSize, kAlignment); }, [](void* p) { ::operator delete(p, kAlignment); }},
      {"aligned[]", [] { return ::operator new[](kSize, kAlignment); },
       [](void* p) { ::operator delete[](p, kAlignment); }},
      {"aligned sized", [] { return ::operator new(kSize, kAlignment); },
       [](void* p) { ::operator delete(p, kSize, kAlignment); }},
      {"aligned sized[]", [] { return ::operator new[](kSize, kAlignment); },
       [](void* p) { ::operator delete[](p, kSize, kAlignment); }},
      {"aligned nothrow", [] { return ::operator new(kSize, kAlignment, std::nothrow); },
       [](void* p) { ::operator delete(p, kAlignment, std::nothrow); }},
      {"aligned nothrow[]", [] { return ::operator new[](kSize, kAlignment, std::nothrow); },
       [](void* p) { ::operator delete[](p, kAlignment, std::nothrow); }},
  };
}

TEST(WipingOperatorDelete, EveryFormWipesTheBlockItFrees) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer build keeps AddressSanitizer's own operator new and delete";
#endif
  for (const Pair& pair : every_pair()) {
    void* block = pair.allocate();
    ASSERT_NE(block, nullptr) << pair.name;
    std::memset(block, 0x5A, kSize);
    const volatile unsigned char* bytes = hidden(block);
    pair.release(block);
    // The allocator keeps its list pointers in the first 16 bytes of a free block.
    std::size_t left = 0;
    for (std::size_t i = 16; i < kSize; ++i) left += bytes[i] == 0x5A;
    EXPECT_EQ(left, 0u) << pair.name << ": bytes of the freed block kept their contents";
  }
}

TEST(WipingOperatorNew, BehavesAsTheStandardOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer build keeps AddressSanitizer's own operator new and delete";
#endif
  for (const std::size_t alignment : {16u, 64u, 256u, 4096u}) {
    void* block = ::operator new(100, std::align_val_t{alignment});
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u) << alignment;
    ::operator delete(block, std::align_val_t{alignment});
  }
  // A size of zero still gives a block of its own.
  void* first = ::operator new(0);
  void* second = ::operator new(0);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(first, second);
  ::operator delete(first);
  ::operator delete(second);

  const std::size_t impossible = std::numeric_limits<std::size_t>::max() / 2;
  EXPECT_EQ(::operator new(impossible, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](impossible, std::align_val_t{64}, std::nothrow), nullptr);
  EXPECT_THROW(static_cast<void>(::operator new(impossible)), std::bad_alloc);

  // The new-handler is asked before bad_alloc is thrown.
  static int asked = 0;
  asked = 0;
  const std::new_handler previous = std::set_new_handler([] {
    ++asked;
    std::set_new_handler(nullptr);
  });
  EXPECT_THROW(static_cast<void>(::operator new(impossible, std::align_val_t{64})), std::bad_alloc);
  std::set_new_handler(previous);
  EXPECT_EQ(asked, 1);
}

}  // namespace
