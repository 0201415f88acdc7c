#pragma once
// The public root certificates built into the client (PEM), generated at build
// time from the distribution's bundle.

#include <cstddef>

namespace zuvavir::core::detail {

extern const unsigned char kCaBundle[];
extern const std::size_t kCaBundleSize;

}  // namespace zuvavir::core::detail
