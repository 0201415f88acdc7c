/*
 * Drives the fake HTTP server over real loopback sockets and checks both the bytes it sends and
 * the requests it records. A test scripts answers or registers handlers on a FakeVaultServer,
 * connects a RawClient to its port, writes hand-made request text and reads the reply. The choice
 * of read method matters: receive_answer frames one answer by its Content-Length, while
 * receive_for and receive_until gather raw bytes until time, a condition or the end of the stream
 * stops them. Tests about shutdown time the server's destruction, some holding it in an optional
 * so they can destroy it while a client is still connected.
 */
#include "fake/fake_vault_server.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zuvavir::testing {
namespace {

using namespace std::chrono_literals;

// A plain socket client, so the exact bytes on the wire are ours.
class RawClient {
 public:
  // A failed connect does not throw; it is only kept for connected(). Address and port have to be
  // in network byte order, hence htonl and htons.
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }

  // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error return;
  // without it SIGPIPE would end the whole test process.
  void send(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

  // Bytes that arrive within `wait`; stops early at the end of the stream,
  // or after the first bytes when `first_only`.
  std::string receive_for(std::chrono::milliseconds wait, bool first_only = false) {
    std::string out;
    // The deadline is fixed once, so a server that keeps trickling bytes cannot stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The cast cuts to whole milliseconds, so less than 1 ms left counts as 0 and ends the loop.
      if (left.count() <= 0) return out;
      pollfd waiting{fd_, POLLIN, 0};
      // A timeout (0) and a poll error (negative) both return what has come so far and leave
      // closed_ alone, so running out of time is not mistaken for the end of the stream.
      if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return out;
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      // Zero means the peer closed in good order, negative means an error such as a reset; both
      // count as closed.
      if (n <= 0) {
        closed_ = true;
        return out;
      }
      out.append(chunk, static_cast<std::size_t>(n));
      if (first_only) return out;
    }
  }

  // Bytes until `enough` holds for them, the stream ends or `wait` is over.
  std::string receive_until(const std::function<bool(const std::string&)>& enough,
                            std::chrono::milliseconds wait = 5s) {
    std::string out;
    // The condition is tested on all bytes so far, and once before the first read. Checking
    // closed_ is needed because a read on an ended stream returns at once with nothing, and the
    // loop would spin until the deadline.
    for (auto deadline = std::chrono::steady_clock::now() + wait; !enough(out) && !closed_;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      out += receive_for(left, /*first_only=*/true);
    }
    return out;
  }

  // May return more than `size`, since one read takes whatever is there, up to 4096 bytes.
  std::string receive_at_least(std::size_t size) {
    return receive_until([size](const std::string& got) { return got.size() >= size; });
  }

  // One whole answer with a Content-Length body.
  std::string receive_answer() {
    std::string out;
    for (;;) {
      // Works on buffer_, not on the last read, because one read can hold part of an answer or the
      // start of the next one.
      auto head_end = buffer_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        // Stays 0 when the head has no Content-Length, so a 204 is complete at its blank line.
        std::size_t length = 0;
        auto at = buffer_.find("Content-Length: ");
        // The name with its colon and space is 16 characters long, and stoul stops at the carriage
        // return. A match behind head_end belongs to a body and is ignored.
        if (at != std::string::npos && at < head_end) length = std::stoul(buffer_.substr(at + 16));
        // With head_end at 100 and a length of 9, the answer is complete at 113 bytes: 100 of
        // head, 4 for the blank line, 9 of body. Anything beyond stays in buffer_ for the next
        // call.
        if (buffer_.size() >= head_end + 4 + length) {
          out = buffer_.substr(0, head_end + 4 + length);
          buffer_.erase(0, out.size());
          return out;
        }
      }
      std::string more = receive_for(5s, /*first_only=*/true);
      // On a timeout or a closed stream the partial bytes are returned, so the caller's
      // expectations fail on visible text instead of hanging.
      if (more.empty()) return buffer_;
      buffer_ += more;
    }
  }

  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  // Set only by a read that meets the end, so a test has to read before it asks closed().
  bool closed_ = false;
  // Bytes read but not yet handed out by receive_answer. The other receive methods neither look
  // here nor add to it.
  std::string buffer_;
};

// The answer must contain the blank line that ends the head. For a chunked answer the result still
// includes the chunk sizes.
std::string body_of(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

TEST(FakeVaultServer, RecordsTheRawRequest) {
  FakeVaultServer server;
  EXPECT_EQ(server.base_url(), "http://127.0.0.1:" + std::to_string(server.port()));
  RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  // The explicit length keeps the NUL: 8 characters of JSON, the NUL and 0xFF make the 10 bytes
  // announced below.
  const std::string body = std::string("{\"a\": 1}\0\xFF", 10);
  // The target has escaped dots and an escaped @ that must be recorded undecoded, and the tenant
  // value has spaces on both sides that must be trimmed.
  client.send("POST /api/v1/admin/users/%2E%2E/x?q=a%40b&r HTTP/1.1\r\nHost: h\r\nX-Zuvavir-Tenant:  t1 \r\n"
              "Content-Length: 10\r\n\r\n" + body);
  std::string answer = client.receive_answer();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 404 Not Found\r\n")) << answer;
  EXPECT_EQ(body_of(answer), "not found");

  ASSERT_EQ(server.request_count(), 1u);
  RecordedRequest request = *server.last_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/v1/admin/users/%2E%2E/x?q=a%40b&r");
  EXPECT_EQ(request.path, "/api/v1/admin/users/%2E%2E/x");
  EXPECT_TRUE(request.has_query);
  EXPECT_EQ(request.query, "q=a%40b&r");
  EXPECT_EQ(request.body, body);
  // Looked up in another letter case than it was sent in.
  EXPECT_EQ(request.header("x-zuvavir-TENANT"), "t1");
  EXPECT_FALSE(request.has_header("Authorization"));
  ASSERT_EQ(request.headers.size(), 3u);
  EXPECT_EQ(request.headers[0].first, "Host");
  EXPECT_EQ(server.request_count("POST", "/api/v1/admin/users/%2E%2E/x"), 1u);
}

TEST(FakeVaultServer, ScriptsAreUsedInOrderThenHandlersThen404) {
  FakeVaultServer server;
  // Scripts for the same method and path are used up one per request, so the third GET below falls
  // through to the prefix handler.
  server.script("GET", "/api/v1/me", Answer::json(200, {{"n", 1}}));
  server.script("GET", "/api/v1/me", Answer::text(500, "boom").with_header("X-Extra", "yes"));
  server.handle("GET", "/api/v1/", [](const RecordedRequest& r) { return Answer::text(200, "prefix " + r.path); });
  // The star matches any method. GET /api/v1/admin/users fits this handler and the one above,
  // which is how the longer prefix is put to the test.
  server.handle("*", "/api/v1/admin", [](const RecordedRequest& r) { return Answer::text(201, r.method); });
  RawClient client(server.port());
  // Each answer is read in full before the next request goes out, as all of them share one
  // connection.
  auto get = [&](std::string_view method, std::string_view path) {
    client.send(std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: h\r\n\r\n");
    return client.receive_answer();
  };
  std::string first = get("GET", "/api/v1/me");
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(first.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(body_of(first), R"({"n":1})");
  std::string second = get("GET", "/api/v1/me");
  EXPECT_TRUE(second.starts_with("HTTP/1.1 500 "));
  EXPECT_NE(second.find("X-Extra: yes\r\n"), std::string::npos);
  EXPECT_EQ(body_of(get("GET", "/api/v1/me")), "prefix /api/v1/me");
  EXPECT_EQ(body_of(get("DELETE", "/api/v1/admin/users/u1")), "DELETE");
  EXPECT_EQ(body_of(get("GET", "/api/v1/admin/users")), "GET");  // the longer prefix wins
  EXPECT_TRUE(get("GET", "/other").starts_with("HTTP/1.1 404 "));

  // Registering the same method and prefix again replaces the earlier handler.
  server.handle("*", "/api/v1/admin", [](const RecordedRequest&) { return Answer::empty(204); });
  std::string replaced = get("PUT", "/api/v1/admin/x");
  EXPECT_TRUE(replaced.starts_with("HTTP/1.1 204 No Content\r\n"));
  EXPECT_EQ(replaced.find("Content-Length"), std::string::npos);
  // All of it went over one kept-alive connection.
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST(FakeVaultServer, HandlerThatThrowsAnswers500) {
  FakeVaultServer server;
  // The exception must not escape the server; its text is expected in the body of the 500.
  server.handle("GET", "/", [](const RecordedRequest&) -> Answer { throw std::runtime_error("bad fixture"); });
  RawClient client(server.port());
  client.send("GET /x HTTP/1.1\r\n\r\n");
  std::string answer = client.receive_answer();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 500 "));
  EXPECT_NE(body_of(answer).find("bad fixture"), std::string::npos);
}

TEST(FakeVaultServer, ConnectionCloseIsHonoured) {
  FakeVaultServer server;
  RawClient client(server.port());
  client.send("GET /x HTTP/1.1\r\nConnection: close\r\n\r\n");
  // Without first_only this reads to the end of the stream. A server that kept the connection open
  // would use up the 5 s and leave closed() false.
  std::string answer = client.receive_for(5s);
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(client.closed());
}

TEST(FakeVaultServer, DelayHoldsTheHead) {
  FakeVaultServer server;
  server.script("GET", "/slow", Answer::text(200, "late").with_delay(150ms));
  RawClient client(server.port());
  // Taken before sending, since the server may begin its delay before send returns here.
  auto start = std::chrono::steady_clock::now();
  client.send("GET /slow HTTP/1.1\r\n\r\n");
  std::string answer = client.receive_answer();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_EQ(body_of(answer), "late");
}

TEST(FakeVaultServer, DroppedConnectionSendsNothing) {
  FakeVaultServer server;
  server.script("POST", "/api/v1/auth/login", Answer::dropped());
  RawClient client(server.port());
  client.send("POST /api/v1/auth/login HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(client.receive_for(5s), "");
  // Needed beside the empty read, which a silent but open connection would also give.
  EXPECT_TRUE(client.closed());
  EXPECT_EQ(server.request_count(), 1u);  // recorded all the same
}

TEST(FakeVaultServer, StalledBodyNeverCompletesAndStopsWithTheServer) {
  // Held in an optional so that reset() can run the destructor at a chosen moment.
  std::optional<FakeVaultServer> server(std::in_place);
  server->script("GET", "/api/v1/me", Answer::stalled(200, "0123456789"));
  RawClient client(server->port());
  client.send("GET /api/v1/me HTTP/1.1\r\n\r\n");
  // Waits for the head, its 4-byte end and 5 body bytes, half of the announced 10.
  std::string received = client.receive_until([](const std::string& got) {
    auto head_end = got.find("\r\n\r\n");
    return head_end != std::string::npos && got.size() >= head_end + 4 + 5;
  });
  // Nothing follows the first half.
  received += client.receive_for(300ms);
  EXPECT_NE(received.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_EQ(body_of(received), "01234");
  // Still open after the pause, so the body is stalled and not cut short by a close.
  EXPECT_FALSE(client.closed());
  auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Only this read lets the client notice the close and set closed_.
  client.receive_for(5s);
  EXPECT_TRUE(client.closed());
}

TEST(FakeVaultServer, EndlessChunksFlowUntilTheClientLeavesOrTheServerStops) {
  std::optional<FakeVaultServer> server(std::in_place);
  server->script("GET", "/api/v1/a", Answer::endless_chunks(200));
  server->script("GET", "/api/v1/b", Answer::endless_chunks(500));
  {
    RawClient leaving(server->port());
    leaving.send("GET /api/v1/a HTTP/1.1\r\n\r\n");
    // Asks for 65537 bytes to show that the stream keeps flowing. The client then leaves
    // mid-stream at the end of the scope, and the server must still serve the next one.
    std::string received = leaving.receive_at_least(64u * 1024 + 1);
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(received.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    EXPECT_EQ(received.find("Content-Length"), std::string::npos);
    // A chunk of size 1 holding the opening bracket, framing included.
    EXPECT_NE(body_of(received).find("1\r\n[\r\n"), std::string::npos);
    EXPECT_GT(received.size(), 64u * 1024);
  }
  RawClient staying(server->port());
  staying.send("GET /api/v1/b HTTP/1.1\r\n\r\n");
  const std::string status_line_start = "HTTP/1.1 500 ";
  // Waits for all 13 characters, as a single read might return fewer.
  EXPECT_TRUE(staying.receive_at_least(status_line_start.size()).starts_with(status_line_start));
  auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(FakeVaultServer, RedirectCarriesLocation) {
  FakeVaultServer server;
  // The client does not follow redirects, so nothing has to listen at the target.
  server.script("GET", "/a", Answer::redirect("http://127.0.0.1:1/b"));
  RawClient client(server.port());
  client.send("GET /a HTTP/1.1\r\n\r\n");
  std::string answer = client.receive_answer();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 302 Found\r\n"));
  EXPECT_NE(answer.find("Location: http://127.0.0.1:1/b\r\n"), std::string::npos);
}

TEST(FakeVaultServer, ExpectContinueAndChunkedBodies) {
  FakeVaultServer server;
  RawClient client(server.port());
  client.send("POST /e HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  // The body is held back until the interim answer has come. It is read past buffer_, so
  // receive_answer below starts at the final answer.
  EXPECT_EQ(client.receive_for(5s, /*first_only=*/true), "HTTP/1.1 100 Continue\r\n\r\n");
  client.send("abc");
  EXPECT_TRUE(client.receive_answer().starts_with("HTTP/1.1 404 "));
  // Chunk sizes are hexadecimal: 3 gives "abc", A gives ten digits with ";x=1" ignored as an
  // extension, and 0 ends the body. Joined they make 13 bytes.
  client.send("POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nA;x=1\r\n0123456789\r\n0\r\n\r\n");
  EXPECT_TRUE(client.receive_answer().starts_with("HTTP/1.1 404 "));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "abc");
  EXPECT_EQ(requests[1].body, "abc0123456789");
}

TEST(FakeVaultServer, BadRequestsAnswer400AndTheServerGoesOn) {
  FakeVaultServer server;
  // In turn: no proper request line, a protocol other than HTTP, a header line without a colon and
  // a negative length.
  for (const char* garbage : {"garbage\r\n\r\n", "GET /x SPDY/3\r\n\r\n", "GET /x HTTP/1.1\r\nno colon\r\n\r\n",
                              "POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n"}) {
    RawClient client(server.port());
    client.send(garbage);
    EXPECT_TRUE(client.receive_for(5s).starts_with("HTTP/1.1 400 ")) << garbage;
  }
  {
    RawClient client(server.port());
    // 71680 bytes without a line end, which must be refused rather than collected without limit.
    client.send(std::string(70 * 1024, 'a'));
    EXPECT_TRUE(client.receive_for(5s).starts_with("HTTP/1.1 400 "));
  }
  // Refused requests are not recorded.
  EXPECT_EQ(server.request_count(), 0u);
  RawClient client(server.port());
  client.send("GET /fine HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(client.receive_answer().starts_with("HTTP/1.1 404 "));
}

TEST(FakeVaultServer, WaitsForRequestsFromOtherThreads) {
  FakeVaultServer server;
  EXPECT_FALSE(server.wait_for_requests(1, 20ms));
  std::thread sender([&] {
    RawClient client(server.port());
    // Two requests in one write, so the server has to find the second in the bytes left over from
    // the first.
    client.send("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
    client.receive_for(500ms);
  });
  // EXPECT, not ASSERT, so that join is always reached; destroying a joinable thread would
  // terminate the process.
  EXPECT_TRUE(server.wait_for_requests(2, 5s));
  sender.join();
  EXPECT_EQ(server.requests()[1].path, "/b");
  server.clear_requests();
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(FakeVaultServer, StopsWithIdleConnectionsOpen) {
  auto start = std::chrono::steady_clock::now();
  {
    FakeVaultServer server;
    RawClient idle(server.port());
    RawClient half(server.port());
    // A head cut off inside a header leaves the server waiting for more bytes.
    half.send("GET /x HTTP/1.1\r\nHost:");
    // Gives the server time to accept both connections and read the partial head.
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(FakeVaultServer, RequestJsonHelper) {
  RecordedRequest request;
  request.body = R"({"b":1,"a":[true]})";
  // Compared as values, so key order does not matter. A body that does not parse gives null
  // instead of an exception.
  EXPECT_EQ(request.json(), nlohmann::json::parse(R"({"a":[true],"b":1})"));
  request.body = "not json";
  EXPECT_TRUE(request.json().is_null());
}

}  // namespace
}  // namespace zuvavir::testing
