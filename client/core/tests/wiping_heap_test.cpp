// The global operator new and delete and the C heap's free linked into
// every program and suite: each delete of the set and each free wipes the
// heap block it gives back and leaves a mapped one untouched for the kernel,
// each new behaves as the standard's (alignment, nothrow, the new-handler),
// and realloc keeps what the block held.

#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <malloc.h>

#include "bench/peak_memory.hpp"

namespace {

constexpr std::size_t kSize = 200;
constexpr std::align_val_t kAlignment{64};
// Beyond the largest block glibc serves from its heap (its mapping threshold
// rises with the blocks freed, up to 32 MiB): a block this big has a mapping
// of its own.
constexpr std::size_t kMappedSize = std::size_t{64} << 20;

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

// How many of the freed block's bytes past the allocator's own 16 still hold
// the pattern.
std::size_t kept_pattern(const volatile unsigned char* bytes, std::size_t size) {
  std::size_t left = 0;
  for (std::size_t i = 16; i < size; ++i) left += bytes[i] == 0x5A;
  return left;
}

// A block glibc would have mapped, had its mapping threshold not risen to
// the size of a mapped block freed before; null should it be mapped after all.
void* large_heap_block() {
  void* (*volatile c_malloc)(std::size_t) = &std::malloc;  // a pair the compiler would drop
  std::free(c_malloc(std::size_t{4} << 20));
  const std::size_t mapped_before = ::mallinfo2().hblkhd;
  void* block = std::malloc(std::size_t{2} << 20);
  if (::mallinfo2().hblkhd == mapped_before) return block;
  std::free(block);
  return nullptr;
}

// Another library's free, as the web engine or GLib would call it: through
// the dynamic symbol, which the program's own definition takes.
TEST(WipingFree, EveryWayABlockGoesBackWipesIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer build keeps AddressSanitizer's own C heap";
#endif
  struct Way {
    const char* name;
    std::function<void*()> allocate;
    std::function<void(void*)> release;  // gives the block back, or moves it away
  };
  void (*volatile c_free)(void*) = &std::free;
  const std::vector<Way> ways = {
      {"malloc / free", [] { return std::malloc(kSize); }, [c_free](void* p) { c_free(p); }},
      {"calloc / free", [] { return std::calloc(1, kSize); }, [c_free](void* p) { c_free(p); }},
      {"aligned_alloc / free", [] { return std::aligned_alloc(64, 256); }, [c_free](void* p) { c_free(p); }},
      {"realloc to zero", [] { return std::malloc(kSize); }, [](void* p) { EXPECT_EQ(std::realloc(p, 0), nullptr); }},
      {"realloc that moves", [] { return std::malloc(kSize); },
       [c_free](void* p) { c_free(std::realloc(p, 1u << 20)); }},
      {"realloc that shrinks a lot", [] { return std::malloc(4096); },
       [c_free](void* p) { c_free(std::realloc(p, 32)); }},
      {"reallocarray that moves", [] { return std::malloc(kSize); },
       [c_free](void* p) { c_free(::reallocarray(p, 1024, 1024)); }},
      {"realloc into a mapped block", [] { return std::malloc(kSize); },
       [c_free](void* p) { c_free(std::realloc(p, kMappedSize)); }},
      {"a heap block the size of a mapped one", large_heap_block, [c_free](void* p) { c_free(p); }},
  };
  for (const Way& way : ways) {
    void* block = way.allocate();
    ASSERT_NE(block, nullptr) << way.name;
    const std::size_t size = ::malloc_usable_size(block);
    std::memset(block, 0x5A, size);
    const volatile unsigned char* bytes = hidden(block);
    way.release(block);
    EXPECT_EQ(kept_pattern(bytes, size), 0u) << way.name << ": bytes of the old block kept their contents";
  }
}

// A mapped block goes back to the kernel whole, which clears its pages before
// anyone gets them again: wiping it would only fault in every page of a block
// never touched. Each way takes a block with one byte written, in a child of
// its own, and how far the child's resident set rose is what the giving back
// faulted in.
TEST(WipingFree, AMappedBlockGoesBackWithoutItsPagesFaultedIn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer build keeps AddressSanitizer's own C heap";
#endif
  struct Way {
    const char* name;
    std::function<void*()> allocate;
    std::function<bool(void*)> release;  // gives the block back; false when it lost its contents
  };
  void (*volatile c_free)(void*) = &std::free;
  void* (*volatile c_realloc)(void*, std::size_t) = &std::realloc;
  auto kept_and_freed = [c_free](void* moved) {
    const bool kept = moved != nullptr && *static_cast<unsigned char*>(moved) == 0x5A;
    c_free(moved);
    return kept;
  };
  auto freed = [c_free](void* p) {
    c_free(p);
    return true;
  };
  const std::vector<Way> ways = {
      {"malloc / free", [] { return std::malloc(kMappedSize); }, freed},
      {"calloc / free", [] { return std::calloc(1, kMappedSize); }, freed},
      {"aligned_alloc / free", [] { return std::aligned_alloc(4096, kMappedSize); }, freed},
      {"memalign / free", [] { return ::memalign(std::size_t{1} << 20, kMappedSize); }, freed},
      {"posix_memalign / free",
       [] {
         void* block = nullptr;
         return ::posix_memalign(&block, 64, kMappedSize) == 0 ? block : nullptr;
       },
       freed},
      {"new / delete", [] { return ::operator new(kMappedSize); },
       [](void* p) {
         ::operator delete(p);
         return true;
       }},
      {"aligned new / delete", [] { return ::operator new[](kMappedSize, std::align_val_t{4096}); },
       [](void* p) {
         ::operator delete[](p, std::align_val_t{4096});
         return true;
       }},
      {"realloc to zero", [] { return std::malloc(kMappedSize); },
       [c_realloc](void* p) { return c_realloc(p, 0) == nullptr; }},
      {"realloc that grows by a page", [] { return std::malloc(kMappedSize); },
       [=](void* p) { return kept_and_freed(c_realloc(p, kMappedSize + 4096)); }},
      {"realloc that shrinks to a small block", [] { return std::malloc(kMappedSize); },
       [=](void* p) { return kept_and_freed(c_realloc(p, 100)); }},
      {"reallocarray that doubles", [] { return std::calloc(1, kMappedSize); },
       [=](void* p) { return kept_and_freed(::reallocarray(p, 2, kMappedSize)); }},
  };
  for (const Way& way : ways) {
    const long grown_kib = zuvavir::testing::peak_growth_kib([&way] {
      const std::size_t mapped_before = ::mallinfo2().hblkhd;
      void* block = way.allocate();
      if (block == nullptr || ::mallinfo2().hblkhd < mapped_before + kMappedSize) return false;
      *static_cast<volatile unsigned char*>(block) = 0x5A;
      return way.release(block);
    });
    ASSERT_GE(grown_kib, 0) << way.name << ": not a mapped block, or it lost its contents";
    EXPECT_LT(grown_kib, static_cast<long>(kMappedSize / 1024 / 8))
        << way.name << ": giving the block back faulted in its pages";
  }
}

TEST(WipingFree, ReallocKeepsTheContentsAndReportsFailure) {
  for (const std::size_t to : {std::size_t{8}, std::size_t{100}, std::size_t{5000}, std::size_t{1} << 21}) {
    auto* block = static_cast<unsigned char*>(std::malloc(3000));
    ASSERT_NE(block, nullptr);
    for (std::size_t i = 0; i < 3000; ++i) block[i] = static_cast<unsigned char>(i * 7);
    auto* moved = static_cast<unsigned char*>(std::realloc(block, to));
    ASSERT_NE(moved, nullptr) << to;
    for (std::size_t i = 0; i < std::min<std::size_t>(to, 3000); ++i) {
      ASSERT_EQ(moved[i], static_cast<unsigned char>(i * 7)) << to << " at " << i;
    }
    std::free(moved);
  }
  void* fresh = std::realloc(nullptr, 10);
  EXPECT_NE(fresh, nullptr) << "realloc of null allocates";
  std::free(fresh);

#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer ends the process on such a size
  // Called through pointers the compiler cannot see into: it would warn of
  // sizes it knows to be too large and of the block used after a realloc.
  void* (*volatile c_realloc)(void*, std::size_t) = &std::realloc;
  void* (*volatile c_reallocarray)(void*, std::size_t, std::size_t) = &::reallocarray;
  volatile std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
  void* block = std::malloc(10);
  errno = 0;
  EXPECT_EQ(c_realloc(block, huge), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  errno = 0;
  EXPECT_EQ(c_reallocarray(block, huge, 4), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  std::free(block);  // still the caller's after both failures
#endif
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
