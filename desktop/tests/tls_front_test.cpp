#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "fake/fake_vault_server.hpp"
#include "fake/tls_front.hpp"

namespace {

// A client that completes the handshake, gets one answer through the front
// and then resets the connection: the front's next read fails and it still
// writes its close alert to the cut connection.
bool cut_after_one_answer(std::uint16_t port) {
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(0x7f000002);
  address.sin_port = htons(port);
  if (!context || fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  constexpr std::string_view request = "GET /nothing HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n";
  char answer[64];
  const bool answered = ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_connect(ssl.get()) == 1 &&
                        SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) > 0 &&
                        SSL_read(ssl.get(), answer, sizeof answer) > 0;
  linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
  return answered;
}

}  // namespace

// Whatever a test program does with SIGPIPE, the front's writes to a client
// that has gone never end it.
TEST(TlsFrontDeathTest, WritingToACutConnectionDoesNotEndTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::signal(SIGPIPE, SIG_DFL);
        int answered = 0;
        {
          zuvavir::testing::FakeVaultServer server;
          zuvavir::testing::TlsFront front(server.port(), zuvavir::testing::make_test_certificate());
          for (int i = 0; i < 5; ++i) answered += cut_after_one_answer(front.port()) ? 1 : 0;
        }  // the front's threads have written and ended
        std::_Exit(answered == 5 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}
