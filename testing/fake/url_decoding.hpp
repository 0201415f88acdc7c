#pragma once
// Decoding of request targets for the fake server's handlers.

#include <map>
#include <string>

namespace zuvavir::testing {

// "%41" -> "A"; a malformed escape stays as it is.
std::string percent_decode(const std::string& text, bool plus_is_space);

// "a=1&b=x%20y" -> {a: "1", b: "x y"}; the first of a repeated name wins.
std::map<std::string, std::string> parse_query(const std::string& query);

}  // namespace zuvavir::testing
