#pragma once
// A real HTTP/1.1 server on 127.0.0.1 (system-chosen port) for tests: records
// every request byte for byte and answers from per-route scripts or dynamic
// handlers. Routes name the path as the request carries it, e.g. "/api/v1/me".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zuvavir::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // the raw request target, escapes untouched
  std::string path;    // target before '?'
  std::string query;   // target after the first '?' (empty without one)
  bool has_query = false;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;  // raw bytes

  // First header of that name, case-insensitive.
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
  // The body parsed as JSON (null when it is not JSON).
  nlohmann::json json() const;
};

struct Answer {
  int status = 200;
  std::string body;  // raw bytes
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
  std::chrono::milliseconds delay{0};  // wait before the head is sent
  bool stall_body = false;  // send the head and half the body, then never finish
  bool drop = false;        // close the connection without answering
  bool endless = false;     // a chunked body that never ends, sent as fast as it is read

  static Answer json(int status, const nlohmann::json& body);
  static Answer text(int status, std::string body);
  static Answer empty(int status);
  // A redirect with "Location: {url}" (status 302 unless given).
  static Answer redirect(std::string url, int status = 302);
  static Answer dropped();
  static Answer stalled(int status, std::string body);
  // `status` with a chunked body of JSON array elements that never closes.
  static Answer endless_chunks(int status);
  Answer with_delay(std::chrono::milliseconds wait) &&;
  Answer with_header(std::string name, std::string value) &&;
};

using Handler = std::function<Answer(const RecordedRequest&)>;

class FakeVaultServer {
 public:
  // Listens on 127.0.0.1; port 0 lets the system choose. Throws
  // std::runtime_error when the socket cannot be set up.
  explicit FakeVaultServer(std::uint16_t port = 0);
  ~FakeVaultServer();  // stops accepting, cuts every connection, joins all threads
  FakeVaultServer(const FakeVaultServer&) = delete;
  FakeVaultServer& operator=(const FakeVaultServer&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  // Queues one answer for method + exact path; queued answers are used in
  // order, one per request, before any handler is asked.
  void script(std::string method, std::string path, Answer answer);
  // Answers every request whose method matches ("*" = any) and whose path
  // begins with `path_prefix`; the longest matching prefix wins, and a later
  // registration replaces an earlier one with the same method and prefix.
  void handle(std::string method, std::string path_prefix, Handler handler);
  // Unscripted, unhandled routes answer 404 "not found".

  std::vector<RecordedRequest> requests() const;
  std::optional<RecordedRequest> last_request() const;
  std::size_t request_count() const;
  // Requests whose method and path match exactly.
  std::size_t request_count(std::string_view method, std::string_view path) const;
  // Waits until at least `count` requests have been recorded.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  void clear_requests();
  // Connections accepted so far (keep-alive shows as one connection).
  std::size_t connection_count() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zuvavir::testing
