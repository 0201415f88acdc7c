// The C heap's free, realloc and reallocarray, replaced for the whole process:
// every block a C library gives back is wiped first. The web engine keeps the
// page's messages and answers (a master password among them) in memory of
// its own, and so do GLib and the system libraries; none of it passes
// through operator delete. glibc's own malloc stays: these hand the blocks to
// its __libc_ entry points, which every malloc-family block may take.
//
// In the same object library as the wiping operator delete, and for the same
// reason never under AddressSanitizer, which replaces the C heap itself.

#include <errno.h>
#include <malloc.h>
#include <string.h>

#include <cstddef>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
}

namespace {

// A block this much bigger than asked for is moved rather than kept.
constexpr std::size_t kShrinkFactor = 2;

void wipe_and_release(void* block) noexcept {
  // explicit_bzero: a store the compiler may not drop although the block
  // is never read again.
  ::explicit_bzero(block, ::malloc_usable_size(block));
  __libc_free(block);
}

}  // namespace

extern "C" {

void free(void* block) {
  if (block != nullptr) wipe_and_release(block);
}

// glibc's own would move a growing block and free the old one unwiped.
void* realloc(void* block, std::size_t size) {
  if (block == nullptr) return __libc_malloc(size);
  if (size == 0) {
    wipe_and_release(block);
    return nullptr;
  }
  const std::size_t usable = ::malloc_usable_size(block);
  if (size <= usable && size >= usable / kShrinkFactor) return block;
  void* moved = __libc_malloc(size);
  if (moved == nullptr) return nullptr;  // errno is ENOMEM; the block stays the caller's
  std::memcpy(moved, block, size < usable ? size : usable);
  wipe_and_release(block);
  return moved;
}

void* reallocarray(void* block, std::size_t count, std::size_t size) {
  std::size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(block, total);
}

}  // extern "C"
