#include "http_transport.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ca_bundle.hpp"
#include "redirect_policy.hpp"
#include "zuvavir/core/process_start.hpp"
#include "zuvavir/core/secret_bytes.hpp"

namespace zuvavir::core::detail {
namespace {

using Clock = std::chrono::steady_clock;

CURLM* multi_of(void* handle) { return static_cast<CURLM*>(handle); }
CURL* easy_of(void* handle) { return static_cast<CURL*>(handle); }

[[noreturn]] void fatal(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

void global_init() {
  // The programs did this first thing in main; a test suite may not have.
  (void)start_libraries();
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string_view trim_blank(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Finds the end of the final answer's head. curl follows a 3xx that carries a
// Location itself, and reports interim 1xx heads too, so neither is final.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer.head_done) return length;  // trailers
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    transfer.answer_begun = true;
    transfer.line_status = 0;
    transfer.line_location = false;
    transfer.location.clear();
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      long code = 0;
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        code = code * 10 + (line[i] - '0');
      transfer.line_status = code;
    }
    return length;
  }
  if (trim_blank(line).empty()) {
    const long code = transfer.line_status;
    const bool interim = code >= 100 && code < 200;
    const bool followed = code >= 300 && code < 400 && transfer.line_location;
    if (followed) {
      transfer.redirected = true;
      // Judged before libcurl goes on, so a refused target is never contacted.
      auto next = redirect_target(transfer.hop_url, transfer.location);
      if (!next) {
        transfer.redirect_refused = true;
        return 0;
      }
      transfer.hop_url = std::move(*next);
    }
    if (!interim && !followed) {
      transfer.head_done = true;
      transfer.status = code;
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && ascii_iequals(line.substr(0, colon), "location") &&
      !transfer.line_location) {
    // libcurl follows the first Location of a head.
    const std::string_view value = trim_blank(line.substr(colon + 1));
    if (!value.empty()) {
      transfer.line_location = true;
      transfer.location = value;
    }
  }
  return length;
}

// Called before each request of a transfer goes out: the first, each redirect
// target, and any resend libcurl would make on its own after a dead reused
// connection. Only the last has no answer before it.
int on_request_start(void* user, char*, char*, int, int) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.request_started && !transfer.answer_begun) return CURL_PREREQFUNC_ABORT;
  transfer.request_started = true;
  transfer.answer_begun = false;
  return CURL_PREREQFUNC_OK;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::size_t room = transfer.body_limit - std::min(transfer.body_limit, transfer.body.size());
  if (length > room) {
    // Keeps what fits and stops the transfer: a hostile server's endless body
    // never gets further than the limit.
    secure_append(transfer.body, std::string_view(data, room));
    transfer.body_cut = true;
    return 0;
  }
  secure_append(transfer.body, std::string_view(data, length));
  return length;
}

CURLcode on_tls_context(CURL*, void* ssl_ctx, void*) {
  // OpenSSL would otherwise keep the last answer's plaintext in its read buffer.
  SSL_CTX_set_options(static_cast<SSL_CTX*>(ssl_ctx), SSL_OP_CLEANSE_PLAINTEXT);
  return add_builtin_roots(ssl_ctx) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

void wipe_and_free(void* list) {
  auto* head = static_cast<curl_slist*>(list);
  for (auto* node = head; node != nullptr; node = node->next)
    if (node->data != nullptr) secure_wipe(std::span(reinterpret_cast<std::uint8_t*>(node->data),
                                                     std::strlen(node->data)));
  curl_slist_free_all(head);
}

std::string env_value(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

ProxySettings ProxySettings::from_environment() {
  ProxySettings settings;
  const std::string all = env_value("ALL_PROXY", "all_proxy");
  settings.http = env_value("HTTP_PROXY", "http_proxy");
  if (settings.http.empty()) settings.http = all;
  settings.https = env_value("HTTPS_PROXY", "https_proxy");
  if (settings.https.empty()) settings.https = all;
  settings.no_proxy = env_value("NO_PROXY", "no_proxy");
  return settings;
}

const std::string& ProxySettings::for_url(std::string_view url) const {
  return is_https_url(url) ? https : http;
}

std::string network_error_text(int curl_code, long redirects, std::string_view url) {
  std::string text;
  switch (curl_code) {
    case CURLE_URL_MALFORMAT:
      text = "builder error";
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      text = redirects > 0 ? "error following redirect" : "builder error";
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      text = "error following redirect";
      break;
    default:
      text = "error sending request";
      break;
  }
  text += " for url (";
  text += url;
  text += ")";
  return text;
}

Transfer::~Transfer() {
  if (attached.load() && transport) transport->abandon(*this);
  secure_wipe(request_body);
  secure_wipe(body);
  if (header_list != nullptr) wipe_and_free(header_list);
}

std::shared_ptr<HttpTransport> HttpTransport::create(ProxySettings proxies) {
  return std::shared_ptr<HttpTransport>(new HttpTransport(std::move(proxies)));
}

HttpTransport::HttpTransport(ProxySettings proxies) : proxies_(std::move(proxies)) {
  global_init();
  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
  if (multi_ == nullptr || easy_ == nullptr) fatal("unable to build the HTTP client");
  CURL* easy = easy_of(easy_);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // HTTP/1.1 only: libcurl hands HTTP/2 framing (heads with the token,
  // bodies) to nghttp2, which allocates with plain malloc, past the wiping
  // heap functions.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &on_request_start);
  // The built-in root set only, never the system store. The roots go into each
  // TLS context directly: handed over as CURLOPT_CAINFO_BLOB, libcurl 7.88
  // copies the whole bundle for every request, plain http included.
  curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_tls_context);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl would read the proxy variables itself, but not all of them.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, proxies_.no_proxy.c_str());
}

HttpTransport::~HttpTransport() {
  // Every Transfer holds a reference to us, so none is attached any more.
  if (easy_ != nullptr) curl_easy_cleanup(easy_of(easy_));
  if (multi_ != nullptr) curl_multi_cleanup(multi_of(multi_));
}

void HttpTransport::detach(Transfer& transfer) {
  if (!transfer.attached.load()) return;
  curl_multi_remove_handle(multi_of(multi_), easy_of(easy_));
  transfer.attached.store(false);
  if (active_ == &transfer) active_ = nullptr;
}

void HttpTransport::collect_finished(Transfer& transfer) {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_of(multi_), &queued)) {
    if (message->msg != CURLMSG_DONE || message->easy_handle != easy_of(easy_)) continue;
    transfer.finished = true;
    transfer.result = message->data.result;
    detach(transfer);
  }
}

template <class Done>
bool HttpTransport::drive(Transfer& transfer, Clock::time_point deadline, Done done) {
  for (;;) {
    int running = 0;
    const CURLMcode code = curl_multi_perform(multi_of(multi_), &running);
    collect_finished(transfer);
    if (done()) return true;
    if (code != CURLM_OK) {
      detach(transfer);
      transfer.finished = true;
      transfer.result = CURLE_RECV_ERROR;
      return true;
    }
    const auto now = Clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    curl_multi_poll(multi_of(multi_), nullptr, 0, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)),
                    nullptr);
  }
}

std::expected<std::shared_ptr<Transfer>, std::string> HttpTransport::send(const HttpRequest& request,
                                                                          Timeouts timeouts) {
  const auto started = Clock::now();
  auto transfer = std::make_shared<Transfer>(shared_from_this());
  transfer->url = request.url();
  transfer->hop_url = transfer->url;
  transfer->timeouts = timeouts;
  // A NUL would end the C string libcurl gets, and send the request elsewhere.
  if (!request.buildable() || transfer->url.find('\0') != std::string::npos)
    return std::unexpected(network_error_text(CURLE_URL_MALFORMAT, 0, request.url()));

  curl_slist* headers = nullptr;
  auto add = [&](const std::string& line) {
    if (curl_slist* grown = curl_slist_append(headers, line.c_str())) headers = grown;
  };
  add("Accept: */*");
  add("Expect:");
  if (request.body()) add("Content-Type: application/json");
  for (const auto& [name, value] : request.headers()) {
    std::string line;
    line.reserve(name.size() + 2 + value.size());
    line.append(name).append(": ").append(value);
    add(line);
    secure_wipe(line);
  }
  transfer->header_list = headers;
  if (request.body()) transfer->request_body = *request.body();

  std::lock_guard lock(mutex_);
  if (active_ != nullptr) detach(*active_);  // an earlier answer left unread

  CURL* easy = easy_of(easy_);
  curl_easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(transfer->url));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_PROXY, proxies_.for_url(transfer->url).c_str());
  const std::string& method = request.method();
  if (request.body()) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->request_body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->request_body.size()));
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method == "POST" ? nullptr : method.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method == "GET" ? nullptr : method.c_str());
  }

  if (curl_multi_add_handle(multi_of(multi_), easy) != CURLM_OK)
    return std::unexpected(network_error_text(CURLE_FAILED_INIT, 0, transfer->url));
  transfer->attached.store(true);
  active_ = transfer.get();

  const bool in_time =
      drive(*transfer, started + timeouts.head, [&] { return transfer->head_done || transfer->finished; });
  long redirects = 0;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
  std::string url = transfer->url;
  if (redirects > 0) {
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr)
      url = effective;
  }
  if (!in_time) {
    detach(*transfer);
    return std::unexpected(network_error_text(CURLE_OPERATION_TIMEDOUT, redirects, url));
  }
  if (!transfer->head_done) {
    detach(*transfer);
    int code = transfer->result == CURLE_OK ? CURLE_RECV_ERROR : transfer->result;
    // Reported as libcurl reports a redirect to a protocol it may not use.
    if (transfer->redirect_refused) code = CURLE_UNSUPPORTED_PROTOCOL;
    // A Location that curl refused to follow counts as a redirect too.
    return std::unexpected(network_error_text(code, transfer->redirected ? std::max(redirects, 1L) : redirects, url));
  }
  return transfer;
}

bool HttpTransport::finish_body(Transfer& transfer) {
  if (transfer.finished) return true;
  if (active_ != &transfer) return false;  // abandoned
  const bool in_time = drive(transfer, Clock::now() + transfer.timeouts.body, [&] { return transfer.finished; });
  if (!in_time) detach(transfer);
  return in_time;
}

std::expected<std::string, ApiError> HttpTransport::read_body(Transfer& transfer) {
  std::lock_guard lock(mutex_);
  if (transfer.body_taken) return std::unexpected(ApiError::undecodable());
  transfer.body_taken = true;
  const bool finished = finish_body(transfer);
  if (transfer.body_cut) return std::unexpected(ApiError::server("response body too large"));
  if (!finished || transfer.result != CURLE_OK) return std::unexpected(ApiError::undecodable());
  return std::move(transfer.body);
}

std::expected<HttpTransport::BodyStart, ApiError> HttpTransport::read_body_start(Transfer& transfer,
                                                                                 std::size_t limit) {
  std::lock_guard lock(mutex_);
  if (transfer.body_taken) return std::unexpected(ApiError::undecodable());
  transfer.body_taken = true;
  transfer.body_limit = limit;
  if (transfer.body.size() > limit) {
    // More than wanted came with the head already: stop there.
    transfer.body.resize(limit);
    transfer.body_cut = true;
    detach(transfer);
  } else {
    const bool finished = finish_body(transfer);
    if (!transfer.body_cut && (!finished || transfer.result != CURLE_OK))
      return std::unexpected(ApiError::undecodable());
  }
  return BodyStart{std::move(transfer.body), transfer.body_cut};
}

void HttpTransport::abandon(Transfer& transfer) {
  std::lock_guard lock(mutex_);
  if (active_ != &transfer) return;
  // A short body often sits in the socket already; taking it keeps the
  // connection reusable.
  int running = 0;
  curl_multi_perform(multi_of(multi_), &running);
  collect_finished(transfer);
  detach(transfer);
}

}  // namespace zuvavir::core::detail
