#pragma once
// The libcurl side of ApiClient: one easy handle driven through its own multi
// handle on the calling thread, so the answer's head and each later body read
// get deadlines of their own (CURLOPT_TIMEOUT would be one deadline for both).
// Redirects are followed here, not by libcurl, so every hop is judged and
// gets a proxy of its own (CURLOPT_PROXY holds for a whole libcurl transfer).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "zuvavir/core/api.hpp"

namespace zuvavir::core::detail {

// No answer body is read past this; a longer one is "response body too large".
inline constexpr std::size_t kMaxBodyBytes = 32u * 1024 * 1024;
// Neither the heads of one request (every hop, every interim head) nor its
// trailers are read past this: "response headers too large".
inline constexpr std::size_t kMaxHeadBytes = 256u * 1024;
// Redirects one request follows at most.
inline constexpr int kMaxRedirects = 10;
// An error text carries at most this many characters of what the server
// chose: the start of its body, or a URL it redirected to.
inline constexpr std::size_t kErrorTextCharacters = 1000;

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
  // CURLOPT_PROXY for a request to `url`: empty (no proxy at all) when the
  // host libcurl will use is a loopback host, whatever the variables say.
  const std::string& for_url(std::string_view url) const;
};

class HttpTransport;

// One request in flight, hop by hop: what curl reads from and writes into
// while it runs.
struct Transfer {
  explicit Transfer(std::shared_ptr<HttpTransport> owner) : transport(std::move(owner)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  std::shared_ptr<HttpTransport> transport;
  void* easy = nullptr;             // CURL*, the transport's handle
  std::string url;                  // of the first hop
  std::string custom_method;        // CURLOPT_CUSTOMREQUEST; empty: libcurl's own
  std::string request_body;         // curl reads it in place; wiped afterwards
  bool sends_body = false;          // false once a 301, 302 or 303 dropped it
  void* header_list = nullptr;      // curl_slist*, wiped and freed afterwards
  void* foreign_headers = nullptr;  // the same without Authorization, for other hosts
  Timeouts timeouts;

  // What the progress callback holds libcurl to inside its own loops: the
  // head deadline while the request goes out, a body read's own afterwards.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

  std::string hop_url;  // where the request now being answered went
  int redirects = 0;    // followed so far

  // The answer of the current hop, as libcurl read its head.
  bool head_done = false;
  long status = 0;
  std::optional<std::string> location;  // of a 3xx, what libcurl would follow
  // libcurl silently sends a request again on a fresh connection when a
  // reused one closed without answering; the server may have acted on the
  // first, so a request is only started once the one before it got a head.
  bool request_started = false;
  bool answer_begun = false;

  // The Content-Length of the head being read, once every value given
  // agreed; `length_unreadable` once one could not be read or two differed.
  std::optional<std::uint64_t> declared_length;
  bool length_unreadable = false;
  // The value of the Content-Length field now being read, its folded lines
  // joined; judged when the next field or the head's end shows it complete.
  std::optional<std::string> length_field;

  // Of every hop, against kMaxHeadBytes each.
  std::size_t head_bytes = 0;
  std::size_t trailer_bytes = 0;
  bool heads_too_large = false;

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

  // Sends `request`, following redirects hop by hop (each judged by the
  // redirect policy and given its own proxy), and waits for the final
  // answer's head. The error is a Network one ("error sending request for
  // url (...)"), or "response headers too large".
  std::expected<std::shared_ptr<Transfer>, ApiError> send(const HttpRequest& request, Timeouts timeouts);

  // The whole body of `transfer`, bounded afresh by its body time-out and by
  // kMaxBodyBytes ("response body too large"); trailers past kMaxHeadBytes
  // are "response headers too large".
  std::expected<std::string, ApiError> read_body(Transfer& transfer);

  // At most the first `limit` bytes of the body, read no further than that;
  // `cut` tells whether the body went on. A read that fails before the limit
  // is ApiError::undecodable() (or "response headers too large").
  struct BodyStart {
    std::string bytes;
    bool cut = false;
  };
  std::expected<BodyStart, ApiError> read_body_start(Transfer& transfer, std::size_t limit);

  // Stops `transfer` if it is still running (its answer was dropped unread).
  void abandon(Transfer& transfer);

 private:
  explicit HttpTransport(ProxySettings proxies);
  // Sets the options of the transfer's current hop and starts it.
  bool start_hop(Transfer& transfer);
  template <class Done>
  bool drive(Transfer& transfer, std::chrono::steady_clock::time_point deadline, Done done);
  void collect_finished(Transfer& transfer);
  // Drives `transfer` to its end within the body time-out; false when it was
  // abandoned or ran out of time (and is then stopped).
  bool finish_body(Transfer& transfer);
  void detach(Transfer& transfer);
  // Takes what of the current hop already arrived, then stops it.
  void take_rest_and_detach(Transfer& transfer);

  ProxySettings proxies_;
  void* multi_ = nullptr;  // CURLM*
  void* easy_ = nullptr;   // CURL*
  std::mutex mutex_;       // one transfer at a time on the shared handle
  Transfer* active_ = nullptr;
};

enum class NetworkFailure { Builder, Sending, Redirect };

// "builder error" / "error sending request" / "error following redirect",
// then " for url (URL)", the URL cut after kErrorTextCharacters characters.
std::string network_error_text(NetworkFailure failure, std::string_view url);

}  // namespace zuvavir::core::detail
