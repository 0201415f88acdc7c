#pragma once
// The loopback listener of the browser sign-on: a TCP listener on 127.0.0.1
// that waits for the browser to come back to "/cb" with a one-time exchange
// code (or an error from the identity provider).

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <zuvavir/core/secret_bytes.hpp>

#include "shell/peer_owner.hpp"

namespace zuvavir::desktop {

struct SsoError {
  enum class Kind { Listener, SocketTable, Cancelled, Provider, MissingCode };
  Kind kind;
  // Listener: the I/O error; SocketTable: why the table does not answer;
  // Provider: the decoded error
  std::string detail;

  static SsoError listener(std::string text) { return {Kind::Listener, std::move(text)}; }
  static SsoError socket_table(std::string text) { return {Kind::SocketTable, std::move(text)}; }
  static SsoError cancelled() { return {Kind::Cancelled, {}}; }
  static SsoError provider(std::string text) { return {Kind::Provider, std::move(text)}; }
  static SsoError missing_code() { return {Kind::MissingCode, {}}; }
  bool operator==(const SsoError&) const = default;
};

std::string sso_error_text(const SsoError& error);

inline constexpr std::string_view kWaitingPage = "Waiting for sign-in\u2026";
inline constexpr std::string_view kFailedPage = "Sign-in failed. You can close this window.";
inline constexpr std::string_view kSignedInPage = "Signed in. You can close this window and return to Zuvavir.";

// What one request line asks of the listener.
struct CallbackRequest {
  enum class Kind { NotCallback, Code, ProviderError, MissingCode };
  Kind kind;
  core::SecretString value;  // the one-time code or the decoded error
};

// Reads the target (second white-space piece) of a request line.
CallbackRequest parse_callback_request(std::string_view request_line);

class LoopbackListener {
 public:
  // 127.0.0.1, system-chosen port, the largest backlog the system allows,
  // close-on-exec. Refused (SocketTable) where the kernel's socket table
  // does not show the listener as this user's: no connection's owner could
  // be told there, so the browser's callback would never be taken.
  static std::expected<LoopbackListener, SsoError> open();

  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}/cb"
  std::string redirect_address() const;

  // Waits on the socket and takes each connection as it comes until the
  // callback arrives or the deadline passes, whatever keeps arriving, so a
  // flood of connections does not fill the queue ahead of the browser's. A
  // connection whose far end is not this user's is closed unread. Of the
  // others, one may take at most `read_timeout` (and never past the
  // deadline) for its request line; one that is too slow or fails is closed
  // unanswered, every request that is not the callback gets the waiting
  // page, and the wait goes on. The listener is closed when this returns.
  std::expected<core::SecretString, SsoError> wait_for_code(std::chrono::steady_clock::time_point deadline,
                                                     std::chrono::milliseconds read_timeout);

  void close();

 private:
  LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::optional<SocketTable> table_;
};

}  // namespace zuvavir::desktop
