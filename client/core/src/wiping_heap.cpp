#include "wiping_heap.hpp"

#include <malloc.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>

namespace zuvavir::core::detail {

void wiping_free(void* block) noexcept {
  if (block == nullptr) return;
  sodium_memzero(block, malloc_usable_size(block));
  std::free(block);
}

void* wiping_realloc(void* block, std::size_t size) noexcept {
  if (block == nullptr) return std::malloc(size);
  if (size == 0) {
    wiping_free(block);
    return nullptr;
  }
  const std::size_t usable = malloc_usable_size(block);
  if (size <= usable) return block;
  // realloc would move the block and free the old one unwiped.
  void* moved = std::malloc(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, usable);
  wiping_free(block);
  return moved;
}

}  // namespace zuvavir::core::detail
