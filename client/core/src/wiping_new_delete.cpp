// The global operator new and delete, replaced as one matched set (plain,
// array, aligned, nothrow, sized): every delete wipes a heap block's whole
// usable size before freeing it. Secrets pass through buffers nobody owns by name
// (the JSON lexer's growing token string, vectors that reallocate, a string's
// spare capacity); wiping on every free covers them all.
//
// Deletes hand the block to free, which the same object library replaces
// with one that wipes (wiping_c_heap.cpp).
//
// Built as an object library and linked straight into each program and test
// suite: from a static archive the linker would take it only while something
// still needed operator new, and could silently keep libstdc++'s instead. Not
// linked under AddressSanitizer, whose own operator new and delete check
// every allocation against its deallocation.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// free wipes a heap block's usable size and leaves a mapped block, whose
// pages go back to the kernel, as it is: see wiping_c_heap.cpp.
void wiping_free(void* block) noexcept { std::free(block); }

// As the standard's default: retry through the new-handler until it gives up.
void* allocate(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* block = std::malloc(size)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocate(std::size_t size, std::align_val_t alignment) {
  if (size == 0) size = 1;
  std::size_t align = static_cast<std::size_t>(alignment);
  // posix_memalign wants a power of two no smaller than a pointer; the block
  // it gives is one free() and malloc_usable_size() take.
  if (align < sizeof(void*)) align = sizeof(void*);
  for (;;) {
    void* block = nullptr;
    if (::posix_memalign(&block, align, size) == 0) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

template <class... Alignment>
void* allocate_or_null(std::size_t size, Alignment... alignment) noexcept {
  try {
    return allocate(size, alignment...);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, alignment);
}

// The usable size, not the size asked for: it is what a block may hold.
void operator delete(void* block) noexcept { wiping_free(block); }
void operator delete[](void* block) noexcept { wiping_free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { wiping_free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { wiping_free(block); }
void operator delete(void* block, std::size_t) noexcept { wiping_free(block); }
void operator delete[](void* block, std::size_t) noexcept { wiping_free(block); }
void operator delete(void* block, std::align_val_t) noexcept { wiping_free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { wiping_free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { wiping_free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { wiping_free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { wiping_free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { wiping_free(block); }
