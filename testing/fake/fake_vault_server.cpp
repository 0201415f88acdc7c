/*
 * Serves scripted or handler-made HTTP/1.x answers on a loopback port and records each request it
 * manages to parse. One acceptor thread hands each connection to its own thread, which reads
 * requests in turn, logs each one, picks an answer and writes it until the connection should
 * close. Answers can also misbehave on purpose: wait, drop the connection, stall halfway or never
 * end. A single mutex guards the request log, scripts, routes and open sockets, and one condition
 * variable announces both new requests and shutdown. Destruction must wake every blocked thread
 * and join it before the shared state goes away.
 */
#include "fake/fake_vault_server.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zuvavir::testing {

namespace {

// Caps how much may pile up while the end of a head or of a chunk-size line is still missing, so a
// peer that never sends one cannot grow the buffer forever.
constexpr std::size_t kHeadLimit = 64 * 1024;
constexpr std::size_t kBodyLimit = 64 * 1024 * 1024;

// Folds ASCII letters only, so the result does not depend on the locale. The size check comes
// first because std::equal reads as many characters from b as a has.
bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Returns a view into the caller's characters, so the underlying text must outlive the result.
// Only spaces and tabs count, the optional whitespace around a header value.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // The number is what clients act on, so an unlisted code still goes out with this neutral
    // phrase, as in "418 Status".
    default: return "Status";
  }
}

// Loops because send may take only part of the bytes. False means the connection is unusable and
// the caller should give it up.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // by default end the whole process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Accepts a number only if it fills the whole trimmed text: "12" gives 12, while "", "12x", "-1"
// and a value too large for size_t give nothing. In base 16, "1a" gives 26 but "0x1a" fails, since
// from_chars takes no prefix.
std::optional<std::size_t> parse_size(std::string_view text, int base = 10) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string to_hex(std::size_t value) {
  // Two hex digits per byte always fit. to_chars writes no terminator, so the string is built from
  // the range it returns.
  char digits[2 * sizeof value + 1];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value, 16);
  return std::string(digits, end);
}

}  // namespace

// Header names match without regard to case, and the first match wins when a name is repeated.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_text_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

// A body that is empty or not valid JSON yields a null value instead of an exception, so it looks
// the same here as a literal null body.
nlohmann::json RecordedRequest::json() const {
  auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  return parsed.is_discarded() ? nlohmann::json() : parsed;
}

Answer Answer::json(int status, const nlohmann::json& body) {
  Answer answer;
  answer.status = status;
  // dump throws on strings that are not valid UTF-8; when a handler builds its answer here,
  // choose_answer turns that into a 500.
  answer.body = body.dump();
  answer.headers.emplace_back("Content-Type", "application/json");
  return answer;
}

Answer Answer::text(int status, std::string body) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return answer;
}

Answer Answer::empty(int status) {
  Answer answer;
  answer.status = status;
  return answer;
}

Answer Answer::redirect(std::string url, int status) {
  Answer answer;
  answer.status = status;
  answer.headers.emplace_back("Location", std::move(url));
  return answer;
}

// Status, headers and body are never sent for this one: serve_one closes the connection without
// writing a response, after any delay.
Answer Answer::dropped() {
  Answer answer;
  answer.drop = true;
  return answer;
}

Answer Answer::stalled(int status, std::string body) {
  Answer answer = text(status, std::move(body));
  answer.stall_body = true;
  return answer;
}

// The body stays empty because serve_one generates the chunks itself, an opening bracket followed
// by numbers without end, so a client sees a JSON array that never closes.
Answer Answer::endless_chunks(int status) {
  Answer answer = empty(status);
  answer.headers.emplace_back("Content-Type", "application/json");
  answer.endless = true;
  return answer;
}

// Callable on temporaries only, so it chains onto a factory, as in
// Answer::empty(204).with_delay(...). A named answer has to be moved first.
Answer Answer::with_delay(std::chrono::milliseconds wait) && {
  delay = wait;
  return std::move(*this);
}

Answer Answer::with_header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

struct FakeVaultServer::State {
  struct Route {
    std::string method;
    std::string prefix;
    Handler handler;
  };
  struct Connection {
    std::thread thread;
    // Set by the connection's thread as its last step, which tells the acceptor that joining it
    // will not block for long.
    std::shared_ptr<std::atomic<bool>> done;
  };

  // The descriptors and the port are set before the acceptor starts and stay unchanged while
  // threads run, so they are read without the mutex.
  int listen_fd = -1;
  int wake_read = -1;
  int wake_write = -1;
  std::uint16_t port = 0;
  std::thread acceptor;

  // Guards the fields below. The connection list is the exception during shutdown, when stop walks
  // it unlocked after the acceptor has ended.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a request arrived, or stopping
  bool stopping = false;
  std::vector<RecordedRequest> requests;
  // Keyed by method and exact path without the query. Each queue is used up from the front, one
  // answer per request.
  std::map<std::pair<std::string, std::string>, std::deque<Answer>> scripts;
  std::vector<Route> routes;
  // Only ever grows; clearing the request log leaves it alone. Comparing it with the request count
  // shows whether clients reuse connections.
  std::size_t connections_accepted = 0;
  // Sockets that stop may shut down. A descriptor has to leave this set before it is closed,
  // because the system can hand the same number to something else.
  std::set<int> open_fds;
  std::list<Connection> connections;

  void accept_loop();
  void serve(int fd);
  bool serve_one(int fd, std::string& buffer);
  Answer choose_answer(const RecordedRequest& request);
  bool wait_or_stop(std::chrono::milliseconds wait);
  void stop();
};

FakeVaultServer::FakeVaultServer(std::uint16_t port) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.listen_fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int yes = 1;
  ::setsockopt(s.listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one; getsockname below then reads back which port it was.
  address.sin_port = htons(port);
  if (::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s.listen_fd, 128) != 0) {
    // Saved first because close may overwrite errno.
    int error = errno;
    ::close(s.listen_fd);
    throw std::runtime_error(std::string("bind/listen: ") + std::strerror(error));
  }
  socklen_t length = sizeof address;
  ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
  s.port = ntohs(address.sin_port);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    ::close(s.listen_fd);
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  s.wake_read = wake[0];
  s.wake_write = wake[1];
  // Started last, once the socket is listening and the pipe exists. The captured reference stays
  // valid because the destructor joins this thread before releasing the state.
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

FakeVaultServer::~FakeVaultServer() { state_->stop(); }

void FakeVaultServer::State::stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
    // Shutting a socket down makes a recv or send blocked on it return, so its thread can finish.
    // Closing is left to that thread.
    for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  changed.notify_all();
  char byte = 0;
  // The acceptor polls without a timeout, so neither the flag nor the notification would wake it;
  // this byte does.
  [[maybe_unused]] auto ignored = ::write(wake_write, &byte, 1);
  if (acceptor.joinable()) acceptor.join();
  // No new connection can start now; the running ones see the shut-down sockets.
  for (auto& connection : connections) {
    // The mutex must not be held here, since each connection thread takes it on its way out to
    // remove its socket.
    if (connection.thread.joinable()) connection.thread.join();
  }
  ::close(listen_fd);
  ::close(wake_read);
  ::close(wake_write);
}

void FakeVaultServer::State::accept_loop() {
  for (;;) {
    pollfd waiting[2] = {{listen_fd, POLLIN, 0}, {wake_read, POLLIN, 0}};
    int ready = ::poll(waiting, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (waiting[1].revents & POLLIN)) return;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    // A client may vanish between poll and accept; that is no reason to stop listening.
    if (fd < 0) continue;
    std::lock_guard lock(mutex);
    // Catches a connection accepted just as stop ran. Its socket was not in the set that got shut
    // down, so its thread could block in recv and stop would wait for it forever.
    if (stopping) {
      ::close(fd);
      return;
    }
    ++connections_accepted;
    open_fds.insert(fd);
    // Reap finished connection threads so a long run does not pile them up.
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done->load()) {
        // Joining under the mutex cannot deadlock: done is set after serve has returned, when the
        // thread no longer needs the lock.
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    connections.push_back({std::thread([this, fd, done] {
                             serve(fd);
                             done->store(true);
                           }),
                           done});
  }
}

void FakeVaultServer::State::serve(int fd) {
  // Lives as long as the connection, because one read may bring in the start of the next request,
  // which the next serve_one call must find here.
  std::string buffer;
  while (serve_one(fd, buffer)) {
  }
  {
    std::lock_guard lock(mutex);
    open_fds.erase(fd);
  }
  ::close(fd);
}

// True when the full wait has passed, false as soon as the server is stopping. Notifications for
// new requests only recheck the flag and do not cut the wait short.
bool FakeVaultServer::State::wait_or_stop(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex);
  return !changed.wait_for(lock, wait, [this] { return stopping; });
}

namespace {

// Reads more bytes into `buffer`; false at the end of the stream or on error.
bool read_more(int fd, std::string& buffer) {
  char chunk[16 * 1024];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// Ensures at least this many bytes are buffered. Any surplus stays in place for the next read, so
// callers erase just what they consume.
bool read_exactly(int fd, std::string& buffer, std::size_t count) {
  while (buffer.size() < count) {
    if (!read_more(fd, buffer)) return false;
  }
  return true;
}

void answer_bad_request(int fd) {
  send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 11\r\nConnection: close\r\n\r\nbad request");
}

// Decodes a chunked body from the front of `buffer`; false on a broken stream.
bool read_chunked(int fd, std::string& buffer, std::string& body) {
  // For "3\r\nabc\r\n0\r\n\r\n" the first pass reads size 3, drops the size line, appends "abc"
  // and drops five bytes. The second pass reads size 0, finds the empty trailer line and returns
  // true with nothing left over.
  for (;;) {
    std::size_t line_end;
    while ((line_end = buffer.find("\r\n")) == std::string::npos) {
      if (buffer.size() > kHeadLimit || !read_more(fd, buffer)) return false;
    }
    std::string_view size_text(buffer.data(), line_end);
    // Cuts off a chunk extension: "5;name=x" leaves "5".
    size_text = size_text.substr(0, size_text.find(';'));
    auto size = parse_size(size_text, 16);
    // Checking the size alone first keeps the sum from overflowing. The limit applies to the whole
    // decoded body, not only to one chunk.
    if (!size || *size > kBodyLimit || body.size() + *size > kBodyLimit) return false;
    buffer.erase(0, line_end + 2);
    if (*size == 0) {
      // Trailer lines up to the empty one.
      for (;;) {
        while ((line_end = buffer.find("\r\n")) == std::string::npos) {
          if (buffer.size() > kHeadLimit || !read_more(fd, buffer)) return false;
        }
        bool last = line_end == 0;
        buffer.erase(0, line_end + 2);
        if (last) return true;
      }
    }
    // The two extra bytes are the line break that follows the chunk data.
    if (!read_exactly(fd, buffer, *size + 2)) return false;
    body.append(buffer, 0, *size);
    buffer.erase(0, *size + 2);
  }
}

}  // namespace

// Handles one request from head to answer. True means the connection may carry another request;
// false makes serve close it.
bool FakeVaultServer::State::serve_one(int fd, std::string& buffer) {
  std::size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kHeadLimit) {
      answer_bad_request(fd);
      return false;
    }
    if (!read_more(fd, buffer)) return false;
  }
  std::string head = buffer.substr(0, head_end);
  // What remains after the blank line is the beginning of the body or of the next request.
  buffer.erase(0, head_end + 4);

  RecordedRequest request;
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line(head.data(), line_end == std::string::npos ? head.size() : line_end);
  std::size_t first_space = request_line.find(' ');
  std::size_t second_space =
      first_space == std::string_view::npos ? std::string_view::npos : request_line.find(' ', first_space + 1);
  // Rejects a line with fewer than two spaces, an empty method or an empty target. For "GET /a?x=1
  // HTTP/1.1" the spaces are at 3 and 10, so the target is the six characters from 4, "/a?x=1".
  if (second_space == std::string_view::npos || first_space == 0 || second_space == first_space + 1) {
    answer_bad_request(fd);
    return false;
  }
  request.method = std::string(request_line.substr(0, first_space));
  request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  std::string_view version = request_line.substr(second_space + 1);
  if (!version.starts_with("HTTP/1.")) {
    answer_bad_request(fd);
    return false;
  }
  std::size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  // A target ending in a bare "?" sets the flag with an empty query, which keeps it distinct from
  // a target without one.
  if (question != std::string::npos) {
    request.has_query = true;
    request.query = request.target.substr(question + 1);
  }
  std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    // The last header line has no line break of its own, because the head was cut just before the
    // blank line.
    if (end == std::string::npos) end = head.size();
    std::string_view line(head.data() + at, end - at);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      answer_bad_request(fd);
      return false;
    }
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    at = end + 2;
  }

  // Must go out before the body is read: such a client may hold its body back until it sees this,
  // and both sides would wait.
  if (auto expect = request.header("Expect"); expect && same_text_ignoring_case(*expect, "100-continue")) {
    if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return false;
  }
  auto encoding = request.header("Transfer-Encoding");
  if (encoding && same_text_ignoring_case(trim(*encoding), "chunked")) {
    if (!read_chunked(fd, buffer, request.body)) {
      answer_bad_request(fd);
      return false;
    }
  } else if (auto length_text = request.header("Content-Length")) {
    auto length = parse_size(*length_text);
    if (!length || *length > kBodyLimit) {
      answer_bad_request(fd);
      return false;
    }
    // The stream ended before the promised body arrived, so the request is neither answered nor
    // recorded.
    if (!read_exactly(fd, buffer, *length)) return false;
    request.body = buffer.substr(0, *length);
    buffer.erase(0, *length);
  }

  auto connection = request.header("Connection");
  // HTTP/1.1 connections persist unless the client says close; other versions close unless it asks
  // for keep-alive.
  bool keep_alive = version == "HTTP/1.1" ? !(connection && same_text_ignoring_case(*connection, "close"))
                                          : (connection && same_text_ignoring_case(*connection, "keep-alive"));
  bool is_head = request.method == "HEAD";

  {
    std::lock_guard lock(mutex);
    // Recorded before an answer is chosen, so a handler already finds its own request in the log,
    // and delayed or dropped requests count too.
    requests.push_back(request);
  }
  changed.notify_all();
  Answer answer = choose_answer(request);

  if (answer.delay.count() > 0 && !wait_or_stop(answer.delay)) return false;
  if (answer.drop) return false;

  // These statuses carry no body in HTTP, so neither a length nor content is written, even if the
  // answer has a body set.
  bool no_body = answer.status == 204 || answer.status == 304 || (answer.status >= 100 && answer.status < 200);
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_phrase(answer.status) + "\r\n";
  if (answer.endless) {
    out += "Transfer-Encoding: chunked\r\n";
  } else if (!no_body) {
    out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  }
  for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
  if (!keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  if (answer.stall_body) {
    // The head promises the whole body; half of it comes, the rest never does.
    out.append(answer.body, 0, answer.body.size() / 2);
    if (!send_all(fd, out)) return false;
    std::unique_lock lock(mutex);
    // Holds the connection open so the client runs into its own timeout rather than an early end
    // of stream.
    changed.wait(lock, [this] { return stopping; });
    return false;
  }
  if (answer.endless) {
    // Until the client stops reading and closes, or the server stops.
    if (!send_all(fd, out + "1\r\n[\r\n")) return false;
    std::string elements;
    for (int i = 0; i < 16 * 1024; ++i) elements += "1234,";
    // Each round is 16384 times the five characters "1234,", or 81920 bytes, giving the size line
    // "14000". It is built once and sent repeatedly.
    std::string chunk = to_hex(elements.size()) + "\r\n" + elements + "\r\n";
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) return false;
      }
      // Blocks while the client is not reading; the shutdown of the socket in stop also ends it.
      if (!send_all(fd, chunk)) return false;
    }
  }
  // A HEAD answer keeps the Content-Length of the body it leaves out.
  if (!no_body && !is_head) out += answer.body;
  if (!send_all(fd, out)) return false;
  return keep_alive;
}

// A queued scripted answer goes first, then the matching route with the longest prefix, then a
// 404. Once a script queue is empty, the same path falls through to the routes again.
Answer FakeVaultServer::State::choose_answer(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex);
    auto scripted = scripts.find({request.method, request.path});
    if (scripted != scripts.end() && !scripted->second.empty()) {
      Answer answer = std::move(scripted->second.front());
      scripted->second.pop_front();
      return answer;
    }
    const Route* best = nullptr;
    for (const Route& route : routes) {
      if ((route.method == "*" || route.method == request.method) && request.path.starts_with(route.prefix) &&
          (best == nullptr || route.prefix.size() > best->prefix.size())) {
        best = &route;
      }
    }
    // Copied so it can run without the mutex. A handler may then call back into the server, for
    // example to script an answer, and other connections are not held up. Handlers can therefore
    // run at the same time on several threads.
    if (best != nullptr) handler = best->handler;
  }
  if (!handler) return Answer::text(404, "not found");
  // An exception escaping a connection thread would terminate the process, so it becomes a 500
  // that the client can see.
  try {
    return handler(request);
  } catch (const std::exception& error) {
    return Answer::text(500, std::string("fake server handler failed: ") + error.what());
  } catch (...) {
    return Answer::text(500, "fake server handler failed");
  }
}

std::uint16_t FakeVaultServer::port() const { return state_->port; }

std::string FakeVaultServer::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

// Answers for the same method and path queue up in call order. "*" is no wildcard here, and the
// path must not include a query.
void FakeVaultServer::script(std::string method, std::string path, Answer answer) {
  std::lock_guard lock(state_->mutex);
  state_->scripts[{std::move(method), std::move(path)}].push_back(std::move(answer));
}

void FakeVaultServer::handle(std::string method, std::string path_prefix, Handler handler) {
  std::lock_guard lock(state_->mutex);
  auto& routes = state_->routes;
  for (auto& route : routes) {
    if (route.method == method && route.prefix == path_prefix) {
      // Registering the same method and prefix again replaces the handler in place; a request that
      // already copied the old one still finishes with it.
      route.handler = std::move(handler);
      return;
    }
  }
  routes.push_back({std::move(method), std::move(path_prefix), std::move(handler)});
}

std::vector<RecordedRequest> FakeVaultServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::optional<RecordedRequest> FakeVaultServer::last_request() const {
  std::lock_guard lock(state_->mutex);
  if (state_->requests.empty()) return std::nullopt;
  return state_->requests.back();
}

std::size_t FakeVaultServer::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

std::size_t FakeVaultServer::request_count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                                [&](const RecordedRequest& request) {
                                                  return request.method == method && request.path == path;
                                                }));
}

// Returns at once if the log already holds enough, and false on timeout. It counts requests
// received, so their answers may still be on the way, and clearing the log restarts the count.
bool FakeVaultServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

void FakeVaultServer::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

std::size_t FakeVaultServer::connection_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections_accepted;
}

}  // namespace zuvavir::testing
