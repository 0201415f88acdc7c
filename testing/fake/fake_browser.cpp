/*
 * Plays a browser over plain loopback sockets: the opener records the address it is given and, in
 * Follow mode, starts a thread that fetches it, reads the Location header and fetches that address
 * too. Requests queued with send_first go to the callback's port between the two fetches. Results
 * land in a State shared by the FakeBrowser and its threads under one mutex, so a test calls
 * send_first before the opener runs, and wait before it reads the answers or the page.
 */
#include "fake/fake_browser.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>

namespace zuvavir::testing {
namespace {

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  timeval timeout{5, 0};  // a test never hangs on a silent peer
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

// Stops on 0 (the peer closed) and on -1 (an error or the receive timeout) alike and returns
// whatever arrived until then. The 5 seconds apply to each recv, not to the whole read.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

struct Url {
  std::uint16_t port = 0;
  std::string target;
};

std::optional<Url> parse_url(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  if (!url.starts_with(prefix)) return std::nullopt;
  const auto slash = url.find('/', prefix.size());
  Url out;
  // Without a slash the count wraps to a huge number that substr clips to the end, so "8080" gives
  // port 8080 and target "/", while "8080/start" gives port 8080 and target "/start".
  out.port = static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size(), slash - prefix.size())));
  out.target = slash == std::string::npos ? "/" : url.substr(slash);
  return out;
}

}  // namespace

std::string raw_exchange(std::uint16_t port, const std::string& raw) {
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  std::string answer = read_all(fd);
  ::close(fd);
  return answer;
}

std::optional<FakeBrowserPage> http_get(const std::string& url, std::string* location) {
  const auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  // read_all runs until the peer closes, so the request asks for "Connection: close"; on a
  // connection kept open the read would last until the timeout.
  const std::string answer = raw_exchange(
      parsed->port, "GET " + parsed->target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  if (!answer.starts_with("HTTP/1.")) return std::nullopt;
  FakeBrowserPage page;
  // In "HTTP/1.1 302 Found" the version and the space take 9 characters, so the code is the 3
  // characters from index 9.
  page.status = std::stoi(answer.substr(9, 3));
  const auto head_end = answer.find("\r\n\r\n");
  const std::string head = answer.substr(0, head_end);
  page.body = head_end == std::string::npos ? std::string() : answer.substr(head_end + 4);
  if (location != nullptr) {
    // Cleared first so that a page without a redirect leaves an empty string, which the opener's
    // thread takes as nothing to follow.
    location->clear();
    std::size_t start = 0;
    while ((start = head.find("\r\n", start)) != std::string::npos) {
      start += 2;
      const auto end = head.find("\r\n", start);
      const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
      const auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "location" && colon != std::string::npos) {
        *location = line.substr(line.find_first_not_of(' ', colon + 1));
      }
    }
  }
  return page;
}

// Held by the FakeBrowser and by each running fetch thread. The mutex guards everything but mode,
// which is set once in the constructor before an opener can exist.
struct FakeBrowser::State {
  Mode mode;
  mutable std::mutex mutex;
  std::vector<std::string> urls;
  std::vector<std::string> first_requests;
  int silent_for_ms = 0;
  std::vector<std::string> first_answers;
  std::optional<FakeBrowserPage> callback_page;
  std::vector<std::thread> threads;
};

FakeBrowser::FakeBrowser(Mode mode) : state_(std::make_shared<State>()) { state_->mode = mode; }

FakeBrowser::~FakeBrowser() { wait(); }

void FakeBrowser::send_first(std::vector<std::string> raw_requests, int silent_for_ms) {
  std::lock_guard lock(state_->mutex);
  state_->first_requests = std::move(raw_requests);
  state_->silent_for_ms = silent_for_ms;
}

std::function<bool(const std::string&)> FakeBrowser::opener() {
  // A weak reference lets the opener outlive the FakeBrowser: once the state is gone it returns
  // false.
  std::weak_ptr<State> weak = state_;
  return [weak](const std::string& url) {
    auto state = weak.lock();
    if (!state) return false;
    std::lock_guard lock(state->mutex);
    // Recorded before the mode is looked at, so opened_urls also lists addresses that were ignored
    // or failed to start.
    state->urls.push_back(url);
    if (state->mode == Mode::FailToStart) return false;
    if (state->mode == Mode::Ignore) return true;
    state->threads.emplace_back([state, url] {
      std::string location;
      if (!http_get(url, &location) || location.empty()) return;
      const auto callback = parse_url(location);
      if (!callback) return;
      std::vector<std::string> first;
      int silent_for_ms = 0;
      {
        // Copied out so that the lock is not held during network calls and sleeps, which would
        // block the test's accessors.
        std::lock_guard lock(state->mutex);
        first = state->first_requests;
        silent_for_ms = state->silent_for_ms;
      }
      for (const std::string& raw : first) {
        std::string answer;
        if (raw.empty()) {
          const int fd = connect_loopback(callback->port);
          std::this_thread::sleep_for(std::chrono::milliseconds(silent_for_ms));
          if (fd >= 0) {
            answer = read_all(fd);
            ::close(fd);
          }
        } else {
          answer = raw_exchange(callback->port, raw);
        }
        std::lock_guard lock(state->mutex);
        state->first_answers.push_back(std::move(answer));
      }
      auto page = http_get(location);
      std::lock_guard lock(state->mutex);
      state->callback_page = std::move(page);
    });
    return true;
  };
}

std::vector<std::string> FakeBrowser::opened_urls() const {
  std::lock_guard lock(state_->mutex);
  return state_->urls;
}

std::optional<FakeBrowserPage> FakeBrowser::callback_page() const {
  std::lock_guard lock(state_->mutex);
  return state_->callback_page;
}

std::vector<std::string> FakeBrowser::first_answers() const {
  std::lock_guard lock(state_->mutex);
  return state_->first_answers;
}

void FakeBrowser::wait() {
  std::vector<std::thread> threads;
  {
    // The threads are moved out under the lock but joined without it: each needs the mutex to
    // store its results, so joining while holding it would deadlock.
    std::lock_guard lock(state_->mutex);
    threads.swap(state_->threads);
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace zuvavir::testing
