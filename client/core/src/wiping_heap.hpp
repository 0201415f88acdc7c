#pragma once
// Heap functions for a C library that holds secrets in memory of its own
// (libcurl: request heads with the bearer token, bodies sent with the head,
// the receive buffer with every answer): every block is wiped before it is
// freed or left behind by a reallocation.

#include <cstddef>

namespace zuvavir::core::detail {

void wiping_free(void* block) noexcept;
void* wiping_realloc(void* block, std::size_t size) noexcept;

}  // namespace zuvavir::core::detail
