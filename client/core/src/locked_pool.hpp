#pragma once
// Where secret buffers live: a small pool of memory locked against swap (and
// left out of core files), so the session's keys and tokens never reach the
// disk. Blocks up to `kLargestLockedBlock` bytes come from the pool while it
// has room; larger ones (long texts such as a whole answer) and any beyond
// the pool's room come from the heap. Either way the caller wipes a block
// before it gives it back. Thread-safe.

#include <cstddef>
#include <cstdint>

namespace zuvavir::core::detail {

inline constexpr std::size_t kLockedPoolBytes = 256 * 1024;
inline constexpr std::size_t kLargestLockedBlock = 4096;

// `size` zero bytes (size > 0).
std::uint8_t* allocate_secret(std::size_t size);
// A block of `size` bytes from allocate_secret, wiped by the caller.
void release_secret(std::uint8_t* block, std::size_t size) noexcept;

}  // namespace zuvavir::core::detail
