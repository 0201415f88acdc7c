#include "wiping_heap.hpp"

#include <malloc.h>
#include <string.h>

#include <cstdlib>
#include <cstring>

namespace zuvavir::core::detail {

void wiping_free(void* block) noexcept {
  if (block == nullptr) return;
  // explicit_bzero: a store the compiler may not drop although the block
  // is never read again.
  ::explicit_bzero(block, ::malloc_usable_size(block));
  std::free(block);
}

void* wiping_realloc(void* block, std::size_t size) noexcept {
  if (block == nullptr) return std::malloc(size);
  if (size == 0) {
    wiping_free(block);
    return nullptr;
  }
  const std::size_t usable = ::malloc_usable_size(block);
  if (size <= usable) return block;
  // realloc would move the block and free the old one unwiped.
  void* moved = std::malloc(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, usable);
  wiping_free(block);
  return moved;
}

void* openssl_malloc(std::size_t size, const char*, int) noexcept { return std::malloc(size); }

void* openssl_realloc(void* block, std::size_t size, const char*, int) noexcept {
  return wiping_realloc(block, size);
}

void openssl_free(void* block, const char*, int) noexcept { wiping_free(block); }

}  // namespace zuvavir::core::detail
