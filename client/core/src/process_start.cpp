#include "zuvavir/core/process_start.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wiping_heap.hpp"

namespace zuvavir::core {

bool start_libraries() {
  static const bool openssl_wipes = [] {
    // Before libcurl's initialisation, which is OpenSSL's first allocation.
    const bool wipes = CRYPTO_set_mem_functions(detail::openssl_malloc, detail::openssl_realloc,
                                                detail::openssl_free) == 1;
    // libcurl copies the head (with the token) and small bodies into buffers
    // of its own; they are wiped before they go back to the heap.
    if (curl_global_init_mem(CURL_GLOBAL_DEFAULT, std::malloc, detail::wiping_free, detail::wiping_realloc,
                             ::strdup, std::calloc) != CURLE_OK) {
      std::fputs("unable to initialise the HTTP client\n", stderr);
      std::abort();
    }
    return wipes;
  }();
  return openssl_wipes;
}

}  // namespace zuvavir::core
