// The C heap's free, realloc and reallocarray, replaced for the whole process:
// every heap block a C library gives back is wiped first. The web engine
// keeps the page's messages and answers (a master password among them) in
// memory of its own, and so do GLib and the system libraries; none of it
// passes through operator delete. glibc's own malloc stays: these hand the
// blocks to its __libc_ entry points, which every malloc-family block may take.
//
// A block glibc gave a mapping of its own goes back to the kernel whole when
// freed, and the kernel clears its pages before anyone gets them again. It is
// not wiped: the wipe would fault in every page of a large block that was
// never touched, only for the pages to be dropped the moment after.
//
// In the same object library as the wiping operator delete, and for the same
// reason never under AddressSanitizer, which replaces the C heap itself.

#include <errno.h>
#include <malloc.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
}

namespace {

// A block this much bigger than asked for is moved rather than kept.
constexpr std::size_t kShrinkFactor = 2;

// glibc's chunk header, the two words before every block it hands out: for
// a mapped chunk, how far into its mapping the chunk starts (an aligned block
// leaves a gap); then the chunk's size, its low bits flags.
struct ChunkHeader {
  std::size_t mapping_offset;
  std::size_t size_and_flags;
};
constexpr std::size_t kMappedFlag = 0x2;
constexpr std::size_t kFlagBits = 0x7;

// Whether free gives the block's pages straight back to the kernel: glibc
// marks a chunk that has a mapping of its own, and unmaps only a mapping that
// starts and ends on a page boundary. A heap chunk never has the mark, however
// it was allocated (aligned, zeroed, in another thread's arena).
bool unmapped_on_free(const void* block) noexcept {
  const auto* header = static_cast<const ChunkHeader*>(block) - 1;
  if ((header->size_and_flags & kMappedFlag) == 0) return false;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto mapping = reinterpret_cast<std::uintptr_t>(header) - header->mapping_offset;
  const std::size_t length = header->mapping_offset + (header->size_and_flags & ~kFlagBits);
  return mapping % page == 0 && length % page == 0;
}

void wipe_and_release(void* block) noexcept {
  // explicit_bzero: a store the compiler may not drop although the block
  // is never read again.
  if (!unmapped_on_free(block)) ::explicit_bzero(block, ::malloc_usable_size(block));
  __libc_free(block);
}

}  // namespace

extern "C" {

void free(void* block) {
  if (block != nullptr) wipe_and_release(block);
}

// glibc's own would move a growing heap block and free the old one unwiped.
void* realloc(void* block, std::size_t size) {
  if (block == nullptr) return __libc_malloc(size);
  // glibc moves or resizes a mapped block by remapping its pages, and should
  // that fail, copies it and unmaps the old one: no page of it stays behind.
  if (unmapped_on_free(block)) return __libc_realloc(block, size);
  if (size == 0) {
    wipe_and_release(block);
    return nullptr;
  }
  const std::size_t usable = ::malloc_usable_size(block);
  if (size <= usable && size >= usable / kShrinkFactor) return block;
  // A heap block that grows into a mapped one is still wiped here.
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
