#pragma once
// The libcurl side of ApiClient: one easy handle driven through its own multi
// handle on the calling thread, so the answer's head and each later body read
// get deadlines of their own (CURLOPT_TIMEOUT would be one deadline for both).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "zuvavir/core/api.hpp"

namespace zuvavir::core::detail {

// No answer body is read past this; a longer one is "response body too large".
inline constexpr std::size_t kMaxBodyBytes = 32u * 1024 * 1024;

struct Timeouts {
  std::chrono::milliseconds head{30'000};
  std::chrono::milliseconds body{30'000};
};

// Proxies as read from the environment once, when the client is built.
struct ProxySettings {
  std::string http;
  std::string https;
  std::string no_proxy;

  // Upper case wins over lower case; an empty value counts as unset.
  static ProxySettings from_environment();
  const std::string& for_url(std::string_view url) const;
};

class HttpTransport;

// One request in flight: what curl reads from and writes into while it runs.
struct Transfer {
  explicit Transfer(std::shared_ptr<HttpTransport> owner) : transport(std::move(owner)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  std::shared_ptr<HttpTransport> transport;
  std::string url;
  std::string request_body;  // curl reads it in place; wiped afterwards
  void* header_list = nullptr;  // curl_slist*, wiped and freed afterwards
  Timeouts timeouts;

  // Head tracking across redirects and interim answers.
  long line_status = 0;
  bool line_location = false;
  std::string location;     // of the head being read
  std::string hop_url;      // where the request now being answered went
  bool redirected = false;  // a redirect head was seen
  bool redirect_refused = false;
  bool head_done = false;
  long status = 0;
  // libcurl silently sends a request again on a fresh connection when a
  // reused one closed without answering; the server may have acted on the
  // first, so a request is only started once the one before it got a head.
  bool request_started = false;
  bool answer_begun = false;

  std::string body;
  std::size_t body_limit = kMaxBodyBytes;  // bytes kept; past them the transfer stops
  bool body_cut = false;                   // more came than body_limit
  bool finished = false;
  int result = 0;  // CURLcode once finished
  bool body_taken = false;
  std::atomic<bool> attached{false};
};

class HttpTransport : public std::enable_shared_from_this<HttpTransport> {
 public:
  // Aborts the program when libcurl cannot give a handle.
  static std::shared_ptr<HttpTransport> create(ProxySettings proxies);
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Sends `request` and waits for the final answer's head. The error is the
  // one-line Network description ("error sending request for url (...)").
  std::expected<std::shared_ptr<Transfer>, std::string> send(const HttpRequest& request, Timeouts timeouts);

  // The whole body of `transfer`, bounded afresh by its body time-out and by
  // kMaxBodyBytes ("response body too large").
  std::expected<std::string, ApiError> read_body(Transfer& transfer);

  // At most the first `limit` bytes of the body, read no further than that;
  // `cut` tells whether the body went on. A read that fails before the limit
  // is ApiError::undecodable().
  struct BodyStart {
    std::string bytes;
    bool cut = false;
  };
  std::expected<BodyStart, ApiError> read_body_start(Transfer& transfer, std::size_t limit);

  // Stops `transfer` if it is still running (its answer was dropped unread).
  void abandon(Transfer& transfer);

 private:
  explicit HttpTransport(ProxySettings proxies);
  template <class Done>
  bool drive(Transfer& transfer, std::chrono::steady_clock::time_point deadline, Done done);
  void collect_finished(Transfer& transfer);
  // Drives `transfer` to its end within the body time-out; false when it was
  // abandoned or ran out of time (and is then stopped).
  bool finish_body(Transfer& transfer);
  void detach(Transfer& transfer);

  ProxySettings proxies_;
  void* multi_ = nullptr;  // CURLM*
  void* easy_ = nullptr;   // CURL*
  std::mutex mutex_;       // one transfer at a time on the shared handle
  Transfer* active_ = nullptr;
};

// "builder error" / "error sending request" / "error following redirect",
// then " for url (URL)".
std::string network_error_text(int curl_code, long redirects, std::string_view url);

}  // namespace zuvavir::core::detail
