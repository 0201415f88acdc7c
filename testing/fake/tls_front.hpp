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

// A leaf certificate to present, and how it is made.
struct LeafShape {
  enum class Key { P256, Rsa1024, Rsa2048 };
  std::string common_name = "127.0.0.2";
  // In OpenSSL's configuration syntax; empty for a leaf without the extension.
  std::string alt_names = "IP:127.0.0.2,IP:127.0.0.1,DNS:localhost";
  Key key = Key::P256;
  bool sha1_signature = false;  // signed with SHA-1 rather than SHA-256
};

// A leaf of `shape` signed by a root made for it alone (P-256, SHA-256),
// both valid from an hour ago for a day. Trusting `root_pem` makes the leaf
// trusted.
struct IssuedCertificate {
  TestCertificate leaf;
  std::string root_pem;
};
IssuedCertificate make_issued_certificate(const LeafShape& shape);

struct TlsFrontOptions {
  // TLS1_VERSION, TLS1_1_VERSION, ...: the one protocol version the front
  // speaks; 0 for every version OpenSSL has.
  int only_version = 0;
  // Plays a proxy too: each connection first asks for a tunnel in plain
  // text ("CONNECT host:port"), which the front grants before the
  // handshake. A client then reaches it under any host name.
  bool answers_connect = false;
};

class TlsFront {
 public:
  // Listens on 127.0.0.2 (system-chosen port) and relays to 127.0.0.1:backend_port.
  // Throws std::runtime_error when it cannot be set up. The front accepts any
  // certificate and protocol version at security level 0, so that what a
  // test sees is the client's own judgement.
  TlsFront(std::uint16_t backend_port, const TestCertificate& certificate, TlsFrontOptions options = {});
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
