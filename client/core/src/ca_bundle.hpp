#pragma once
// The public root certificates built into the client (PEM), generated at build
// time from the distribution's bundle.

#include <cstddef>

namespace zuvavir::core::detail {

extern const unsigned char kCaBundle[];
extern const std::size_t kCaBundleSize;

// Adds the built-in roots to an OpenSSL SSL_CTX's trust store. The bundle is
// parsed once per process. False when nothing could be added.
bool add_builtin_roots(void* ssl_ctx);

}  // namespace zuvavir::core::detail
