#pragma once
// TLS in front of a fake server, for tests of the client over https: a
// listener on 127.0.0.2 that completes the TLS handshake with a certificate
// made for the test and relays the plaintext, both ways, to the fake server's
// plain port. The fake server still sees and records every request. The
// console counts only 127.0.0.1 (and localhost, ::1) as this computer and
// speaks plain http to it; 127.0.0.2 is the same machine to the system but an
// ordinary server to the console, so it insists on https there.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zuvavir::testing {

// A self-signed certificate for 127.0.0.2, 127.0.0.1 and localhost (P-256,
// valid from an hour ago for a day), made with OpenSSL calls, and its key;
// both PEM.
struct TestCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};
TestCertificate make_test_certificate();

class TlsFront {
 public:
  // Listens on 127.0.0.2 (system-chosen port) and relays to 127.0.0.1:backend_port.
  // Throws std::runtime_error when it cannot be set up.
  TlsFront(std::uint16_t backend_port, const TestCertificate& certificate);
  ~TlsFront();  // stops accepting, cuts every connection, joins all threads
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "https://127.0.0.2:PORT"
  // Connections whose TLS handshake completed.
  std::size_t sessions() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zuvavir::testing
