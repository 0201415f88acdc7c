#include "http_transport.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "ca_bundle.hpp"
#include "redirect_policy.hpp"
#include "url_parts.hpp"
#include "zuvavir/core/process_start.hpp"
#include "zuvavir/core/secret_bytes.hpp"
#include "zuvavir/core/server_url.hpp"
#include "zuvavir/core/utf8.hpp"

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

// The first non-empty Location of the head just read, as libcurl itself
// picks the one it would follow.
std::optional<std::string> first_location(CURL* easy) {
  for (std::size_t index = 0;; ++index) {
    curl_header* header = nullptr;
    if (curl_easy_header(easy, "Location", index, CURLH_HEADER, -1, &header) != CURLHE_OK) return std::nullopt;
    if (header->value != nullptr && *header->value != '\0') return std::string(header->value);
  }
}

std::string_view without_white_space(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// libcurl reads a length too large for a curl_off_t as no length at all, so
// the body ends with the connection and a cut one passes for whole, and it
// reads "3abc", "+3" or "3, 4" as 3 and a second line over the first. Here a
// length is digits only, and every value a head gives must be the same one.
void note_declared_length(Transfer& transfer, std::string_view values) {
  for (;;) {
    const auto comma = values.find(',');
    const std::string_view value = without_white_space(values.substr(0, comma));
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() ||
        length > static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max()) ||
        (transfer.declared_length && *transfer.declared_length != length)) {
      transfer.length_unreadable = true;
      return;
    }
    transfer.declared_length = length;
    if (comma == std::string_view::npos) return;
    values.remove_prefix(comma + 1);
  }
}

// The Content-Length field being read is judged once its last line is in.
void end_length_field(Transfer& transfer) {
  if (!transfer.length_field) return;
  note_declared_length(transfer, *transfer.length_field);
  transfer.length_field.reset();
}

// One line of a head (its status line names no field). A line that begins
// with white space continues the field before it (an obs-fold, read as one
// space: RFC 9112 5.2), so "Content-Length: 3" and then " 7" is the value
// "3 7", which libcurl would frame as 3. With white space before the colon
// libcurl sees no length at all and reads the body to the close: refused.
void note_head_line(Transfer& transfer, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with(' ') || line.starts_with('\t')) {
    if (transfer.length_field) transfer.length_field->append(" ").append(line);
    return;
  }
  end_length_field(transfer);
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  if (ascii_iequals(name, "Content-Length")) {
    transfer.length_field.emplace(line.substr(colon + 1));
  } else if (ascii_iequals(without_white_space(name), "Content-Length")) {
    transfer.length_unreadable = true;
  }
}

// Counts every head and trailer line, and notes where the current hop's
// final head ends. Status and Location are libcurl's own readings (it reads
// "HTTP/1.1  307", two spaces, as 307): no second parser can disagree.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Trailers come after the final head; libcurl would keep every line.
  std::size_t& counted = transfer.head_done ? transfer.trailer_bytes : transfer.head_bytes;
  counted += length;
  if (counted > kMaxHeadBytes) {
    transfer.heads_too_large = true;
    return 0;
  }
  if (transfer.head_done) return length;
  transfer.answer_begun = true;
  CURL* easy = easy_of(transfer.easy);
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  // No request here asks to switch protocols; libcurl would end the heads at a
  // 101 and hand all that follows over as the body.
  if (code == 101) return 0;
  // libcurl ends a head at a line that begins with CR or LF, no sooner.
  if (length == 0 || (data[0] != '\r' && data[0] != '\n')) {
    note_head_line(transfer, std::string_view(data, length));
    return length;
  }
  end_length_field(transfer);
  if (code >= 100 && code < 200) {
    // Interim: another head follows, and this one framed nothing.
    transfer.declared_length.reset();
    transfer.length_unreadable = false;
    return length;
  }
  // libcurl refuses such statuses itself; a later version must not differ.
  if (code < 100 || code > 999) return 0;
  // Refused as libcurl refuses a negative length.
  if (transfer.length_unreadable) return 0;
  transfer.head_done = true;
  transfer.status = code;
  if (code >= 300 && code < 400) transfer.location = first_location(easy);
  return length;
}

// Called before each request of a hop goes out: the first, and any resend
// libcurl would make on its own after a dead reused connection. Only the
// latter has no answer before it.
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
  if (transfer.location) return length;  // a redirect's body is nobody's answer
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

// libcurl 7.88 reads a proxy's CONNECT answer byte by byte inside one
// curl_multi_perform call for as long as the proxy keeps sending, but calls
// this between the bytes: the only place a deadline can end that loop.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& transfer = *static_cast<const Transfer*>(user);
  return Clock::now() < transfer.deadline ? 0 : 1;
}

// Whether `a` and `b` name the same scheme, host and port.
bool same_origin(std::string_view a, std::string_view b) {
  const auto left = parse_url(a);
  const auto right = parse_url(b);
  return left && right && left->scheme == right->scheme && left->host == right->host && left->port == right->port;
}

ApiError headers_too_large() { return ApiError::server("response headers too large"); }

// What libcurl's ending of a hop before its final head means to the caller.
NetworkFailure failure_of(const Transfer& transfer) {
  if (transfer.result == CURLE_URL_MALFORMAT ||
      (transfer.result == CURLE_UNSUPPORTED_PROTOCOL && !transfer.request_started)) {
    // A URL libcurl cannot use: ours at first, a redirect's later.
    return transfer.redirects > 0 ? NetworkFailure::Redirect : NetworkFailure::Builder;
  }
  // Refused answers included: libcurl ends a status of four digits with
  // CURLE_UNSUPPORTED_PROTOCOL too, once the request has gone out.
  return NetworkFailure::Sending;
}

// Whether a certificate names at least one DNS name or IP address in its
// subjectAltName.
bool has_host_names(X509* certificate) {
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  bool found = false;
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    const int type = sk_GENERAL_NAME_value(names, i)->type;
    found = type == GEN_DNS || type == GEN_IPADD;
  }
  GENERAL_NAMES_free(names);
  return found;
}

// libcurl 7.88 matches the host against the subjectAltName's DNS names and IP
// addresses, but against the common name when there are none of either.
// Refusing a leaf without them in the handshake leaves the names only.
int on_certificate_verified(int preverified, X509_STORE_CTX* store) {
  if (preverified != 1 || X509_STORE_CTX_get_error_depth(store) != 0) return preverified;
  X509* leaf = X509_STORE_CTX_get_current_cert(store);
  if (leaf != nullptr && has_host_names(leaf)) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
  return 0;
}

CURLcode on_tls_context(CURL*, void* ssl_ctx, void*) {
  auto* context = static_cast<SSL_CTX*>(ssl_ctx);
  // OpenSSL would otherwise keep the last answer's plaintext in its read buffer.
  SSL_CTX_set_options(context, SSL_OP_CLEANSE_PLAINTEXT);
  // A floor no configuration lowers: OPENSSL_CONF or the system's openssl.cnf
  // may have set TLS 1.0 and security level 0 on this context already. A
  // higher one configured there stays.
  if (SSL_CTX_get_min_proto_version(context) < TLS1_2_VERSION &&
      SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1)
    return CURLE_SSL_CIPHER;
  SSL_CTX_set_security_level(context, std::max(2, SSL_CTX_get_security_level(context)));
  SSL_CTX_set_verify(context, SSL_CTX_get_verify_mode(context), &on_certificate_verified);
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
  static const std::string direct;
  // A request to this machine never leaves it, through a proxy or otherwise.
  const auto parts = parse_url(url);
  if (parts && is_loopback_host(parts->host)) return direct;
  return is_https_url(url) ? https : http;
}

std::string network_error_text(NetworkFailure failure, std::string_view url) {
  std::string text;
  switch (failure) {
    case NetworkFailure::Builder:
      text = "builder error";
      break;
    case NetworkFailure::Sending:
      text = "error sending request";
      break;
    case NetworkFailure::Redirect:
      text = "error following redirect";
      break;
  }
  text += " for url (";
  text += utf8_excerpt(url, kErrorTextCharacters);
  text += ")";
  return text;
}

Transfer::~Transfer() {
  if (attached.load() && transport) transport->abandon(*this);
  secure_wipe(request_body);
  secure_wipe(body);
  if (header_list != nullptr) wipe_and_free(header_list);
  if (foreign_headers != nullptr) wipe_and_free(foreign_headers);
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
  // Redirects are followed hop by hop in send().
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &on_request_start);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  // The built-in root set only, never the system store. The roots go into each
  // TLS context directly: handed over as CURLOPT_CAINFO_BLOB, libcurl 7.88
  // copies the whole bundle for every request, plain http included.
  curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_tls_context);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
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
  transfer.deadline = deadline;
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

bool HttpTransport::start_hop(Transfer& transfer) {
  CURL* easy = easy_of(easy_);
  // Authorization goes only where the request first went, as libcurl sends it
  // with CURLOPT_UNRESTRICTED_AUTH off.
  const bool home = transfer.redirects == 0 || same_origin(transfer.url, transfer.hop_url);
  curl_easy_setopt(easy, CURLOPT_URL, transfer.hop_url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, home ? transfer.header_list : transfer.foreign_headers);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_PROXY, proxies_.for_url(transfer.hop_url).c_str());
  if (transfer.sends_body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer.request_body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.request_body.size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST,
                   transfer.custom_method.empty() ? nullptr : transfer.custom_method.c_str());

  transfer.head_done = false;
  transfer.status = 0;
  transfer.location.reset();
  transfer.declared_length.reset();
  transfer.length_field.reset();
  transfer.length_unreadable = false;
  transfer.request_started = false;
  transfer.answer_begun = false;
  transfer.finished = false;
  transfer.result = CURLE_OK;
  if (curl_multi_add_handle(multi_of(multi_), easy) != CURLM_OK) return false;
  transfer.attached.store(true);
  active_ = &transfer;
  return true;
}

std::expected<std::shared_ptr<Transfer>, ApiError> HttpTransport::send(const HttpRequest& request,
                                                                       Timeouts timeouts) {
  // One deadline for the final head, however many hops it takes.
  const auto deadline = Clock::now() + timeouts.head;
  auto transfer = std::make_shared<Transfer>(shared_from_this());
  transfer->easy = easy_;
  transfer->url = request.url();
  transfer->hop_url = transfer->url;
  transfer->timeouts = timeouts;
  auto network = [&](NetworkFailure failure) {
    return std::unexpected(ApiError::network(network_error_text(failure, transfer->hop_url)));
  };
  // A NUL would end the C string libcurl gets, and send the request elsewhere.
  if (!request.buildable() || transfer->url.find('\0') != std::string::npos) return network(NetworkFailure::Builder);

  curl_slist* headers = nullptr;
  curl_slist* foreign = nullptr;
  auto add = [](curl_slist*& list, const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
  };
  for (const char* line : {"Accept: */*", "Expect:"}) {
    add(headers, line);
    add(foreign, line);
  }
  if (request.body()) {
    add(headers, "Content-Type: application/json");
    add(foreign, "Content-Type: application/json");
  }
  for (const auto& [name, value] : request.headers()) {
    std::string line;
    line.reserve(name.size() + 2 + value.size());
    line.append(name).append(": ").append(value);
    add(headers, line);
    if (!ascii_iequals(name, "Authorization")) add(foreign, line);
    secure_wipe(line);
  }
  transfer->header_list = headers;
  transfer->foreign_headers = foreign;
  const std::string& method = request.method();
  if (request.body()) {
    transfer->request_body = *request.body();
    transfer->sends_body = true;
    if (method != "POST") transfer->custom_method = method;
  } else if (method != "GET") {
    transfer->custom_method = method;
  }

  std::lock_guard lock(mutex_);
  if (active_ != nullptr) detach(*active_);  // an earlier answer left unread

  for (;;) {
    if (!start_hop(*transfer)) return network(NetworkFailure::Sending);
    const bool in_time = drive(*transfer, deadline, [&] { return transfer->head_done || transfer->finished; });
    if (!in_time) {
      detach(*transfer);
      return network(NetworkFailure::Sending);
    }
    if (!transfer->head_done) {
      detach(*transfer);
      if (transfer->heads_too_large) return std::unexpected(headers_too_large());
      return network(failure_of(*transfer));
    }
    if (!transfer->location) return transfer;

    // A redirect, judged before anything goes to its target.
    auto next = transfer->redirects < kMaxRedirects ? redirect_target(transfer->hop_url, *transfer->location)
                                                    : std::nullopt;
    if (!next) {
      detach(*transfer);
      return network(NetworkFailure::Redirect);
    }
    take_rest_and_detach(*transfer);
    if (transfer->heads_too_large) return std::unexpected(headers_too_large());
    // libcurl's rule: 301, 302 and 303 drop the body (a POST becomes a GET,
    // other methods keep their name); other redirects send it again.
    if (transfer->status == 301 || transfer->status == 302 || transfer->status == 303) transfer->sends_body = false;
    transfer->hop_url = std::move(*next);
    ++transfer->redirects;
  }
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
  if (transfer.heads_too_large) return std::unexpected(headers_too_large());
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
    if (transfer.heads_too_large) return std::unexpected(headers_too_large());
    if (!transfer.body_cut && (!finished || transfer.result != CURLE_OK))
      return std::unexpected(ApiError::undecodable());
  }
  return BodyStart{std::move(transfer.body), transfer.body_cut};
}

void HttpTransport::take_rest_and_detach(Transfer& transfer) {
  if (active_ != &transfer) return;
  // A short body often sits in the socket already; taking it keeps the
  // connection reusable.
  int running = 0;
  curl_multi_perform(multi_of(multi_), &running);
  collect_finished(transfer);
  detach(transfer);
}

void HttpTransport::abandon(Transfer& transfer) {
  std::lock_guard lock(mutex_);
  take_rest_and_detach(transfer);
}

}  // namespace zuvavir::core::detail
