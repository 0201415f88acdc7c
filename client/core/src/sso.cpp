/*
 * Encodes and decodes URL query text, builds and sends a small HTML page over a socket, and reads
 * the first line of an HTTP request under a deadline. CallbackConnection holds its own duplicate
 * of the accepted descriptor: open makes it, moves hand it on, and the destructor closes it. The
 * accepted descriptor stays the caller's to close. Failures while opening or reading come back as
 * text from os_error_text, while a failed page write is dropped silently.
 */
#include "zuvavir/core/sso.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "zuvavir/core/utf8.hpp"

namespace zuvavir::core {

namespace {

constexpr std::string_view kPageStart =
    "<!doctype html><meta charset=\"utf-8\"><title>Zuvavir</title><body style=\"font-family:system-ui;"
    "background:#0b1020;color:#e8edfa;display:grid;place-items:center;height:100vh;margin:0\">"
    "<p style=\"font-size:1.05rem\">";
constexpr std::string_view kPageEnd = "</p>";

bool is_unreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

int hex_value(unsigned char byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Every byte can grow to three at worst, so the string never reallocates while it is filled.
  out.reserve(text.size() * 3);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string decode_query_value(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t at = 0; at < raw.size(); ++at) {
    // '+' counts as a space before escapes, so "%2B" stays a plus sign.
    char c = raw[at] == '+' ? ' ' : raw[at];
    // Both digits must be there: in "a%4" the check at index 1 is 3 < 3, so the percent sign is
    // kept as text. "%41" gives 4 * 16 + 1 = 65, the letter A. An escape with a bad digit also
    // keeps its percent sign, and the characters after it are read on their own.
    if (c == '%' && at + 2 < raw.size()) {
      int high = hex_value(static_cast<unsigned char>(raw[at + 1]));
      int low = hex_value(static_cast<unsigned char>(raw[at + 2]));
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        at += 2;
        continue;
      }
    }
    bytes += c;
  }
  // UTF-8 is judged only after all escapes are decoded, because one character may span several of
  // them, as "%C3%A9" does.
  std::string text = utf8_lossy(bytes);
  secure_wipe(bytes);
  return text;
}

std::string html_answer(std::string_view message) {
  std::size_t length = kPageStart.size() + message.size() + kPageEnd.size();
  std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(length) +
      "\r\nConnection: close\r\n\r\n";
  answer.append(kPageStart).append(message).append(kPageEnd);
  return answer;
}

void write_html_answer(int fd, std::string_view message) {
  const std::string answer = html_answer(message);
  std::size_t sent = 0;
  // send may take only part of the answer, so the loop goes on from the first unsent byte.
  while (sent < answer.size()) {
    // MSG_NOSIGNAL: a browser that already left must not raise SIGPIPE.
    ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the browser went away; nothing to do about it
    sent += static_cast<std::size_t>(n);
  }
}

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::expected<CallbackConnection, std::string> CallbackConnection::open(int accepted_fd) {
  // The duplicate refers to the same socket, so an answer can still be written through the
  // caller's descriptor. It closes on exec, so a started program does not inherit it.
  int reader = ::fcntl(accepted_fd, F_DUPFD_CLOEXEC, 0);
  if (reader < 0) return std::unexpected(os_error_text(errno));
  return CallbackConnection(reader);
}

// -1 marks an object that owns nothing, which keeps the moved-from destructor from closing the
// descriptor a second time.
CallbackConnection::CallbackConnection(CallbackConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

CallbackConnection& CallbackConnection::operator=(CallbackConnection&& other) noexcept {
  // Without this test a self-move would close the descriptor and then lose it.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

CallbackConnection::~CallbackConnection() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<SecretString, std::string> CallbackConnection::read_request_line(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole line, so a peer that sends a byte at a time cannot stretch the
  // wait.
  const auto deadline = Clock::now() + timeout;
  SecretString buffer(kCallbackBufferSize);
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    // The cast drops fractions, so less than a whole millisecond left already counts as a timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::unexpected(os_error_text(EAGAIN));
    pollfd waiting{fd_, POLLIN, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(os_error_text(errno));
    if (ready == 0) return std::unexpected(os_error_text(EAGAIN));
    ssize_t n = ::recv(fd_, buffer.data() + filled, buffer.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error_text(errno));
    if (n == 0) break;  // end of stream: the line is what came
    const std::uint8_t* start = buffer.data() + filled;
    filled += static_cast<std::size_t>(n);
    // Only the bytes just received are searched, since the earlier ones held no newline.
    const std::uint8_t* line_end = std::find(start, static_cast<const std::uint8_t*>(buffer.data() + filled), '\n');
    if (line_end != buffer.data() + filled) {
      // The newline is kept: found at index 15, it gives 16 bytes. Whatever arrived after it is
      // left out.
      return SecretString(std::span(buffer.data(), static_cast<std::size_t>(line_end - buffer.data()) + 1));
    }
  }
  // Reached at end of stream or with a full buffer, so the result has no newline. A peer that
  // closes without sending anything gives an empty result, not an error.
  return SecretString(std::span(buffer.data(), filled));
}

}  // namespace zuvavir::core
