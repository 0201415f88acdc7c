// The loopback callback: the request line of a browser connection and the
// decoding of its query values. Values always come out as UTF-8, a code is
// never empty, and a code the server sent (percent-encoded, as a browser
// follows the redirect) comes back as it was.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <zuvavir/core/sso.hpp>
#include <zuvavir/core/utf8.hpp>

#include "shell/loopback_listener.hpp"
#include "property.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zuvavir;
  using Kind = desktop::CallbackRequest::Kind;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const desktop::CallbackRequest request = desktop::parse_callback_request(text);
  require(core::is_valid_utf8(request.value.view()), "a callback value is UTF-8");
  if (request.kind == Kind::Code) require(!request.value.empty(), "a code is never empty");
  if (request.kind == Kind::NotCallback || request.kind == Kind::MissingCode) require(request.value.empty(), "only a code or an error carries a value");

  const std::string decoded = core::decode_query_value(text);
  require(core::is_valid_utf8(decoded), "a decoded query value is UTF-8");

  if (!text.empty() && core::is_valid_utf8(text)) {
    require(core::decode_query_value(core::percent_encode(text)) == text, "decoding undoes percent-encoding");
    const std::string line = "GET /cb?state=x&exchange=" + core::percent_encode(text) + " HTTP/1.1\r\n";
    const desktop::CallbackRequest callback = desktop::parse_callback_request(line);
    require(callback.kind == Kind::Code && callback.value.view() == text, "an encoded code comes back as it was");
  }
  return 0;
}
