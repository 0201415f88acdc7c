#pragma once
// A stand-in for the system browser in sign-on tests: given the start
// address, it fetches it from the fake server on a thread of its own, follows
// the redirect to the console's loopback callback and keeps the page it got.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zuvavir::testing {

struct FakeBrowserPage {
  int status = 0;
  std::string body;
};

// One plain-HTTP GET of an absolute "http://127.0.0.1:PORT/..." address;
// none when nothing could be read.
std::optional<FakeBrowserPage> http_get(const std::string& url, std::string* location = nullptr);

// Sends `raw` to 127.0.0.1:port, reads until the peer closes, returns it.
std::string raw_exchange(std::uint16_t port, const std::string& raw);

class FakeBrowser {
 public:
  enum class Mode {
    Follow,        // start page, then the redirect target
    Ignore,        // opens nothing (the administrator closed the window)
    FailToStart,   // the opener reports that no browser could be started
  };

  explicit FakeBrowser(Mode mode = Mode::Follow);
  ~FakeBrowser();  // waits for its fetches
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  // Before following the redirect, each of these raw requests is sent to the
  // callback's port first (e.g. "GET /favicon.ico HTTP/1.1\r\n\r\n"); an empty
  // string opens a connection that sends nothing and is closed after `silent_for`.
  void send_first(std::vector<std::string> raw_requests, int silent_for_ms = 0);

  // The opener to hand to the sign-on command.
  std::function<bool(const std::string& url)> opener();

  std::vector<std::string> opened_urls() const;
  // The callback page, once the redirect has been followed.
  std::optional<FakeBrowserPage> callback_page() const;
  // Raw answers to the send_first requests, in order.
  std::vector<std::string> first_answers() const;
  // Blocks until every fetch started so far has finished.
  void wait();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zuvavir::testing
