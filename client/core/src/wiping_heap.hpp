#pragma once
// Heap functions that wipe every block before it goes back to the allocator:
// for C libraries that hold secrets in memory of their own (libcurl: request
// heads with the bearer token, bodies sent with the head, the receive buffer
// with every answer; OpenSSL: record buffers with the plaintext), and for the
// global operator delete (wiping_new_delete.cpp).

#include <cstddef>

namespace zuvavir::core::detail {

// Zeros the block's whole usable size, then frees it.
void wiping_free(void* block) noexcept;
// Never leaves an unwiped copy behind when the block has to move.
void* wiping_realloc(void* block, std::size_t size) noexcept;

// The same in OpenSSL's shapes (CRYPTO_set_mem_functions).
void* openssl_malloc(std::size_t size, const char* file, int line) noexcept;
void* openssl_realloc(void* block, std::size_t size, const char* file, int line) noexcept;
void openssl_free(void* block, const char* file, int line) noexcept;

}  // namespace zuvavir::core::detail
