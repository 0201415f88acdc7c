#pragma once
// UTF-8 checks shared by the status texts and the loopback callback.

#include <string>
#include <string_view>

namespace zuvavir::core {

bool is_valid_utf8(std::string_view bytes);

// Each invalid sequence (its maximal ill-formed part) becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace zuvavir::core
