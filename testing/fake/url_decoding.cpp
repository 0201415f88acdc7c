/*
 * Splits a query at its separators while it is still encoded and only then decodes each name and
 * value, so "a=x%26y" gives a the value "x&y".
 */
#include "fake/url_decoding.hpp"

#include <cctype>

namespace zuvavir::testing {

std::string percent_decode(const std::string& text, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      // With the loop's own step this passes the whole escape, so decoded text is not decoded
      // again: "%2541" gives "%41".
      i += 2;
    } else {
      out.push_back(plus_is_space && text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

std::map<std::string, std::string> parse_query(const std::string& query) {
  std::map<std::string, std::string> values;
  std::size_t start = 0;
  while (start < query.size()) {
    auto end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string piece = query.substr(start, end - start);
    const auto equals = piece.find('=');
    if (!piece.empty()) {
      // Without '=', equals is npos, so substr takes the whole piece as the name.
      values.emplace(percent_decode(piece.substr(0, equals), true),
                     equals == std::string::npos ? std::string() : percent_decode(piece.substr(equals + 1), true));
    }
    start = end + 1;
  }
  return values;
}

}  // namespace zuvavir::testing
