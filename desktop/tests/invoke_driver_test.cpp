// The headless driver as a program: request lines on stdin, answer lines on
// stdout, through the real dispatcher.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "elf_interpreter.hpp"
#include "fake/fake_vault_server.hpp"
#include "fake/tls_front.hpp"
#include "program_run.hpp"
#include "temp_home.hpp"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

struct DriverRun {
  int status = -1;
  std::vector<std::string> lines;
  std::string errors;
};

// Runs the driver to its end with `input` as stdin and `arguments` after its
// name, started by `loader` when one is given.
DriverRun run_driver(const std::filesystem::path& folder, const std::string& input,
                     std::vector<std::string> arguments = {}, std::string loader = {}) {
  std::vector<std::string> command;
  if (!loader.empty()) command.push_back(loader);
  command.push_back(ZUVAVIR_INVOKE_PROGRAM);
  command.insert(command.end(), arguments.begin(), arguments.end());
  const ProgramRun run = run_program(command, current_environment(), folder, input);
  return {run.status, lines_of(run.out), run.err};
}

// A port on which nothing listens: the socket is bound (so no one else gets
// the port while the test runs) but never accepts, so connecting is refused.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(InvokeDriver, AnswersEveryRequestLineAndWaitsForTheAsynchronousOnes) {
  TempHome home;
  RefusingPort closed;
  const std::string server = "http://127.0.0.1:" + std::to_string(closed.port());
  const std::string input =
      R"({"id":1,"cmd":"admin_status"})"
      "\n"
      R"({"id":2,"cmd":"admin_sso_availability","args":{"serverUrl":")" + server + R"(","email":"a@example.com"}})"
      "\n"
      "   \n"
      R"({"id":"three","cmd":"nope","args":{}})"
      "\n"
      R"({"id":4,"cmd":"delete_tenant","args":{}})"
      "\n"
      "[1,2]\n"
      "{not json\n"
      // Nested far past any real request: refused, never copied or written,
      // to the id in front of the fault.
      R"({"id":10,"cmd":"set_policies","args":{"policies":)" + std::string(100000, '[') + std::string(100000, ']') +
      "}}\n"
      R"({"id":7,"args":{}})"
      "\n"
      R"({"id":8,"cmd":"admin_sso_login","args":{"serverUrl":"h","email":null}})"
      "\n"
      // The window's bridge reads messages with the same decoder and rules.
      R"({"id":11,"cmd":"admin_status","cmd":"list_users"})"
      "\n"
      "\xEF\xBB\xBF" R"({"id":12,"cmd":"admin_status"})"
      "\n"
      R"({"id":13,"cmd":"delete_tenant","args":null})"
      "\r\n"
      // Past the size limit: refused unparsed, to the id in its leading bytes.
      R"({"id":14,"cmd":"admin_status","args":")" + std::string(64 * 1024 * 1024, 'x') + "\"}\n"
      R"({"id":9,"cmd":"admin_status"})";  // the last line has no newline

  DriverRun run = run_driver(home.path(), input);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.errors, "");

  const std::string status =
      R"({"signedIn":false,"userId":null,"email":null,"serverUrl":null,"tenantId":null,"role":null})";
  // Answers of synchronous commands and of unreadable requests, in input order.
  const std::vector<std::string> in_order = {
      R"({"id":1,"ok":true,"value":)" + status + "}",
      R"({"id":"three","ok":false,"error":"Command nope not found"})",
      R"({"id":4,"ok":false,"error":"invalid argument \"tenantId\" for command \"delete_tenant\": missing required key tenantId"})",
      R"({"id":null,"ok":false,"error":"request is not a JSON object"})",
      R"({"id":null,"ok":false,"error":"request is not a JSON object"})",
      R"({"id":10,"ok":false,"error":"request is not a JSON object"})",
      R"({"id":7,"ok":false,"error":"request has no command name"})",
      R"({"id":11,"ok":false,"error":"request repeats a member"})",
      R"({"id":12,"ok":false,"error":"request is not a JSON object"})",
      R"({"id":13,"ok":false,"error":"invalid argument \"tenantId\" for command \"delete_tenant\": missing required key tenantId"})",
      R"({"id":14,"ok":false,"error":"request is larger than 64 MiB"})",
      R"({"id":9,"ok":true,"value":)" + status + "}",
  };
  // Asynchronous commands answer from pool workers, at any point.
  const std::vector<std::string> any_time = {
      R"({"id":2,"ok":true,"value":{"enabled":false,"required":false,"provider":""}})",
      R"({"id":8,"ok":false,"error":"invalid argument \"email\" for command \"admin_sso_login\": invalid type: null, expected a string"})",
  };

  std::vector<std::string> ordered;
  for (const std::string& line : run.lines) {
    if (std::ranges::find(any_time, line) == any_time.end()) ordered.push_back(line);
  }
  EXPECT_EQ(ordered, in_order);
  for (const std::string& line : any_time) EXPECT_EQ(std::ranges::count(run.lines, line), 1) << line;
  EXPECT_EQ(run.lines.size(), in_order.size() + any_time.size());
}

// The driver, like the program, trusts only the built-in roots; the test-only
// switch adds a certificate for a fake server, and nothing else does.
TEST(InvokeDriver, TrustsATestCertificateOnlyThroughItsSwitch) {
  TempHome home;
  zuvavir::testing::FakeVaultServer server;
  server.handle("GET", "/api/v1/auth/sso/config", [](const auto&) {
    return zuvavir::testing::Answer::json(200, {{"enabled", true}, {"required", false}, {"provider", "okta"}});
  });
  const zuvavir::testing::TestCertificate certificate = zuvavir::testing::make_test_certificate();
  zuvavir::testing::TlsFront front(server.port(), certificate);
  const std::filesystem::path file = home.path() / "certificate.pem";
  std::ofstream(file) << certificate.certificate_pem;
  const std::string input = R"({"id":1,"cmd":"admin_sso_availability","args":{"serverUrl":")" + front.base_url() +
                            R"(","email":"a@example.com"}})" "\n";

  const DriverRun refused = run_driver(home.path(), input);
  // The availability check reads any failure as "not offered"; the server
  // shows that no request got through the refused handshake.
  ASSERT_EQ(refused.lines.size(), 1u) << refused.errors;
  EXPECT_EQ(refused.lines[0], R"({"id":1,"ok":true,"value":{"enabled":false,"required":false,"provider":""}})");
  EXPECT_EQ(server.request_count(), 0u);

  const DriverRun trusted = run_driver(home.path(), input, {"--trust-certificate-for-testing", file.string()});
  ASSERT_EQ(trusted.lines.size(), 1u) << trusted.errors;
  EXPECT_EQ(trusted.lines[0], R"({"id":1,"ok":true,"value":{"enabled":true,"required":false,"provider":"okta"}})");
  EXPECT_EQ(server.request_count(), 1u);

  const DriverRun unreadable = run_driver(home.path(), input, {"--trust-certificate-for-testing", "/nonexistent"});
  ASSERT_TRUE(WIFEXITED(unreadable.status));
  EXPECT_EQ(WEXITSTATUS(unreadable.status), 2);
  EXPECT_TRUE(unreadable.lines.empty());
  EXPECT_EQ(unreadable.errors, "no certificate in /nonexistent\n");
}

// Started by the dynamic loader, /proc/self/exe is the loader and not the
// driver: the driver must not depend on which it is.
TEST(InvokeDriver, AnswersWhenStartedDirectlyOrThroughTheDynamicLoader) {
  struct Launch {
    const char* how;
    std::string loader;
  };
  std::vector<Launch> launches = {{"directly", {}}};
  const std::string loader = interpreter_of(ZUVAVIR_INVOKE_PROGRAM);
  const bool have_loader = !loader.empty() && std::filesystem::exists(loader);
  if (have_loader) launches.push_back({"through the dynamic loader", loader});
  for (const Launch& launch : launches) {
    SCOPED_TRACE(launch.how);
    TempHome home;
    const DriverRun run = run_driver(home.path(), R"({"id":1,"cmd":"admin_status"})" "\n", {}, launch.loader);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.lines, std::vector<std::string>{
                             R"({"id":1,"ok":true,"value":{"signedIn":false,"userId":null,"email":null,)"
                             R"("serverUrl":null,"tenantId":null,"role":null}})"});
  }
  if (!have_loader) GTEST_SKIP() << "the driver names no dynamic loader that is installed here";
}

TEST(InvokeDriver, EndsAtOnceOnEmptyInput) {
  TempHome home;
  DriverRun run = run_driver(home.path(), "");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_TRUE(run.lines.empty());
}

}  // namespace
