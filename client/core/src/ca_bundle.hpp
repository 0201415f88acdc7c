#pragma once
// The public root certificates built into the client (PEM), generated at build
// time from the distribution's bundle.

#include <atomic>
#include <cstddef>

namespace zuvavir::core::detail {

extern const unsigned char kCaBundle[];
extern const std::size_t kCaBundleSize;

// Adds the built-in roots to an OpenSSL SSL_CTX's trust store, and the roots
// of `extra_roots` when it is set. The bundle is parsed once per process.
// False when nothing could be added.
bool add_builtin_roots(void* ssl_ctx);

// Adds more roots to an X509_STORE. Set only by the test-only trust library
// (client/core/testing), which the test driver links and the shipped program
// does not: nothing in the product's own code sets it.
using ExtraRoots = bool (*)(void* x509_store);
extern std::atomic<ExtraRoots> extra_roots;

}  // namespace zuvavir::core::detail
