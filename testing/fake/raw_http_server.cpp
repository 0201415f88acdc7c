/*
 * Runs a blocking HTTP server for tests, with one thread accepting and one thread per connection.
 * A connection thread gathers bytes until a request is complete, stores a copy in the shared
 * state, then hands the request to the responder, which writes its bytes through the reply object.
 * The reply's closing flag decides whether the thread reads another request from the same socket.
 * Shutdown depends on order: the acceptor is joined first, then the open sockets are shut down to
 * wake their threads, and those are joined last.
 */
#include "fake/raw_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace zuvavir::testing {
namespace {

// Far above any request the client sends (a 90,000-character URL included).
constexpr std::size_t kRequestLimit = 4u * 1024 * 1024;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The Content-Length of a request head, 0 without one.
std::size_t content_length(std::string_view head) {
  // The leading CR LF ties the match to the start of a header line, so the request line and a name
  // such as X-Content-Length do not match. It is in lower case because only the received side is
  // folded.
  constexpr std::string_view kName = "\r\ncontent-length:";
  for (std::size_t at = 0; at + kName.size() <= head.size(); ++at) {
    if (!std::equal(kName.begin(), kName.end(), head.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char want, char got) { return want == lower(got); }))
      continue;
    std::size_t from = at + kName.size();
    while (from < head.size() && head[from] == ' ') ++from;
    // Stays 0 when no digits follow or the number overflows, since from_chars then leaves it
    // alone; parsing ends at the first non-digit.
    std::size_t value = 0;
    std::from_chars(head.data() + from, head.data() + head.size(), value);
    return value;
  }
  return 0;
}

}  // namespace

std::string_view RawRequest::request_line() const {
  const std::string_view text(head);
  return text.substr(0, text.find("\r\n"));
}

std::string_view RawRequest::target() const {
  const std::string_view line = request_line();
  // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so the result is the 4 characters from
  // index 4, "/a?b". Without a second space the rest of the line is taken.
  const auto first = line.find(' ');
  if (first == std::string_view::npos) return {};
  const auto second = line.find(' ', first + 1);
  return line.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
}

std::string raw_answer(std::string_view status_line, std::string_view body, std::string_view extra_headers) {
  std::string out(status_line);
  out += "\r\n";
  out += extra_headers;
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

bool RawReply::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // A send into a closed connection can still succeed once, and a slow
    // writer would then go on for one more pause: ask whether the client left.
    pollfd gone{fd_, POLLRDHUP, 0};
    if (::poll(&gone, 1, 0) > 0 && (gone.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return false;
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    written_ += static_cast<std::size_t>(sent);
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

struct RawHttpServer::State {
  RawResponder responder;
  std::string address;
  bool ipv6 = false;
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  // Guards open, connections and requests, which the acceptor, the connection threads and the
  // caller's threads share.
  mutable std::mutex mutex;
  std::set<int> open;
  std::list<std::thread> connections;
  std::vector<RawRequest> requests;

  void accept_loop();
  void serve(int fd);
};

RawHttpServer::RawHttpServer(RawResponder responder, std::string address) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.responder = std::move(responder);
  s.address = std::move(address);
  s.ipv6 = s.address.find(':') != std::string::npos;
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (s.ipv6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    if (::inet_pton(AF_INET6, s.address.c_str(), &in6.sin6_addr) != 1)
      throw std::runtime_error("raw server: bad address " + s.address);
    length = sizeof(in6);
  } else {
    auto& in4 = reinterpret_cast<sockaddr_in&>(storage);
    in4.sin_family = AF_INET;
    if (::inet_pton(AF_INET, s.address.c_str(), &in4.sin_addr) != 1)
      throw std::runtime_error("raw server: bad address " + s.address);
    length = sizeof(in4);
  }
  s.listen_fd = ::socket(s.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.listen_fd < 0) throw std::runtime_error("raw server: no socket");
  const int yes = 1;
  ::setsockopt(s.listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  if (::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(s.listen_fd, 64) != 0) {
    ::close(s.listen_fd);
    throw std::runtime_error("raw server: cannot listen on " + s.address);
  }
  ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&storage), &length);
  s.port = ntohs(s.ipv6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                        : reinterpret_cast<sockaddr_in&>(storage).sin_port);
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

RawHttpServer::~RawHttpServer() {
  State& s = *state_;
  s.stopping = true;
  ::shutdown(s.listen_fd, SHUT_RDWR);
  // Once the acceptor is joined, no connection can be added behind the loop below.
  if (s.acceptor.joinable()) s.acceptor.join();
  ::close(s.listen_fd);
  std::list<std::thread> connections;
  {
    std::lock_guard lock(s.mutex);
    for (const int fd : s.open) ::shutdown(fd, SHUT_RDWR);
    // The threads are joined outside the lock because serve takes the mutex once more before it
    // ends.
    connections.swap(s.connections);
  }
  for (auto& thread : connections) thread.join();
}

void RawHttpServer::State::accept_loop() {
  while (!stopping) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex);
    if (stopping) {
      ::close(fd);
      return;
    }
    open.insert(fd);
    connections.emplace_back([this, fd] { serve(fd); });
  }
}

void RawHttpServer::State::serve(int fd) {
  std::string pending;
  char buffer[16 * 1024];
  bool keep = true;
  while (keep && !stopping) {
    std::size_t head_end = std::string::npos;
    std::size_t wanted = std::string::npos;
    while (!stopping) {
      if (head_end == std::string::npos) {
        head_end = pending.find("\r\n\r\n");
        // The head keeps the CR LF of its last header line. With "POST /a HTTP/1.1",
        // "Content-Length: 5" and the body "hello", head_end is 35 and wanted is 35 + 4 + 5 = 44.
        if (head_end != std::string::npos) wanted = head_end + 4 + content_length(pending.substr(0, head_end + 2));
      }
      if (wanted != std::string::npos && pending.size() >= wanted) break;
      if (pending.size() > kRequestLimit) break;
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
    }
    // An unfinished request, cut off by the client, by shutdown or by the size limit, is neither
    // recorded nor answered.
    if (wanted == std::string::npos || pending.size() < wanted) break;
    RawRequest request{pending.substr(0, head_end + 2), pending.substr(head_end + 4, wanted - head_end - 4)};
    // Bytes past this request stay for the next round, so pipelined requests are served in order.
    pending.erase(0, wanted);
    {
      std::lock_guard lock(mutex);
      // Recorded before the responder runs, so a client that holds an answer can already find its
      // request in requests().
      requests.push_back(request);
    }
    RawReply reply(fd);
    // Called without the lock: a slow responder holds up only its own connection, but responders
    // of several connections can run at once.
    responder(request, reply);
    keep = !reply.closing();
  }
  std::lock_guard lock(mutex);
  // Removed and closed under one lock, so the destructor cannot shut down a descriptor number that
  // has since been reused.
  open.erase(fd);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

std::uint16_t RawHttpServer::port() const { return state_->port; }

std::string RawHttpServer::authority() const {
  const std::string host = state_->ipv6 ? "[" + state_->address + "]" : state_->address;
  return host + ":" + std::to_string(state_->port);
}

std::string RawHttpServer::base_url() const { return "http://" + authority(); }

std::vector<RawRequest> RawHttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t RawHttpServer::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

}  // namespace zuvavir::testing
