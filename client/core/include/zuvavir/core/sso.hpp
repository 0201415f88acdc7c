#pragma once
// Helpers of the loopback single sign-on: URL component encoding, the HTML
// answer written to the browser, callback query decoding and the reading side
// of one accepted browser connection.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "zuvavir/core/secret_bytes.hpp"

namespace zuvavir::core {

// Every byte outside A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// '+' becomes a space, then each %XX escape its byte; the bytes are read as
// UTF-8 with U+FFFD for invalid sequences. Never fails. The value may be a
// one-time code: the storage decoded on the way is wiped.
std::string decode_query_value(std::string_view raw);

// The full HTTP answer (status line, headers, page) for one message.
std::string html_answer(std::string_view message);

// Writes html_answer(message) to `fd` with MSG_NOSIGNAL; a failed write is
// ignored and the descriptor stays open.
void write_html_answer(int fd, std::string_view message);

inline constexpr std::size_t kCallbackBufferSize = 8192;

// The reading side of an accepted connection: its own duplicate of the
// descriptor, closed on destruction. The accepted descriptor stays the
// writing side and belongs to the caller.
class CallbackConnection {
 public:
  // Duplicates `accepted_fd` (close-on-exec). Error: strerror + " (os error N)".
  static std::expected<CallbackConnection, std::string> open(int accepted_fd);

  CallbackConnection(CallbackConnection&& other) noexcept;
  CallbackConnection& operator=(CallbackConnection&& other) noexcept;
  CallbackConnection(const CallbackConnection&) = delete;
  CallbackConnection& operator=(const CallbackConnection&) = delete;
  ~CallbackConnection();

  // The request line, up to and including its first '\n', or everything up to
  // the end of the stream. Bounded: at most kCallbackBufferSize bytes are read
  // (a longer line comes back cut at that length, without '\n') and no read
  // waits longer than `timeout` in total (a late line fails with the text of
  // EAGAIN). The line carries the one-time code: it is read into a
  // self-wiping buffer. Errors: strerror + " (os error N)".
  std::expected<SecretString, std::string> read_request_line(std::chrono::milliseconds timeout);

  int fd() const { return fd_; }

 private:
  explicit CallbackConnection(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// strerror(code) + " (os error {code})".
std::string os_error_text(int code);

}  // namespace zuvavir::core
