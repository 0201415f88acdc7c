#pragma once
// A TCP server on a loopback address whose answers are the exact bytes a test
// writes: status lines, heads and trailers no well-behaved server would send,
// and a proxy that records the requests it is asked to pass on.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zuvavir::testing {

struct RawRequest {
  std::string head;  // request line and header lines, up to the blank line
  std::string body;  // by Content-Length

  std::string_view request_line() const;  // without its line end
  std::string_view target() const;        // the second word of the request line
};

// Where the answer to one request goes.
class RawReply {
 public:
  explicit RawReply(int fd) : fd_(fd) {}
  // False once the client has gone or the server is stopping, so an endless
  // answer ends with the request it answers.
  bool write(std::string_view bytes);
  // Ends the connection after this answer (it is kept open otherwise).
  void close() { close_ = true; }
  bool closing() const { return close_; }
  std::size_t written() const { return written_; }

 private:
  int fd_;
  bool close_ = false;
  std::size_t written_ = 0;
};

using RawResponder = std::function<void(const RawRequest&, RawReply&)>;

// `status_line` CR LF, `extra_headers` (each line ending in CR LF), a
// Content-Length for `body`, the blank line, then `body`.
std::string raw_answer(std::string_view status_line, std::string_view body = {},
                       std::string_view extra_headers = {});

class RawHttpServer {
 public:
  // Listens on `address` ("127.0.0.1", "127.0.0.2", "::1", ...) at a port the
  // system chooses. Throws std::runtime_error when that fails.
  explicit RawHttpServer(RawResponder responder, std::string address = "127.0.0.1");
  ~RawHttpServer();  // cuts every connection and joins every thread
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT", "http://[::1]:PORT"
  // "HOST:PORT" as a client writes it in a URL.
  std::string authority() const;

  std::vector<RawRequest> requests() const;
  std::size_t request_count() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zuvavir::testing
