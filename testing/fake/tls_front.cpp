/*
 * Makes short-lived certificates with OpenSSL and runs a TLS server that decrypts client
 * connections and relays the plain bytes to and from a backend on 127.0.0.1. One thread accepts;
 * each client gets a relay thread that can first grant a CONNECT request, then completes the
 * handshake, connects to the backend and copies both ways until a side ends. Sockets in use are
 * kept in a set under a mutex, so that the destructor can shut them down and wake the blocked
 * threads. The acceptor sleeps in poll, is woken through a pipe and must be joined before the
 * relays.
 */
#include "fake/tls_front.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zuvavir::testing {
namespace {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using Context = std::unique_ptr<SSL_CTX, Freer<SSL_CTX, SSL_CTX_free>>;
using Connection = std::unique_ptr<SSL, Freer<SSL, SSL_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

std::string drain(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the bytes are copied out before the caller
  // frees the BIO.
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The BIO reads the string in place, so text must outlive it.
Bio memory_bio(const std::string& text) {
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

int loopback_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  return fd;
}

constexpr std::uint32_t kFrontAddress = 0x7f000002;  // 127.0.0.2

sockaddr_in loopback_address(std::uint16_t port, std::uint32_t host = INADDR_LOOPBACK) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(host);
  address.sin_port = htons(port);
  return address;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// On a non-blocking socket: waits whenever OpenSSL asks to.
bool wait_for(int fd, short events) {
  pollfd waiting{fd, events, 0};
  while (::poll(&waiting, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return (waiting.revents & (POLLERR | POLLNVAL)) == 0;
}

// A retry passes the same data and size, as OpenSSL requires after a write that could not finish.
// WANT_READ can come up as well, since the protocol may need input before it can send.
bool tls_write_all(SSL* ssl, int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // SSL_get_error also looks at this thread's error queue, so an old entry left there could turn
    // a plain wait into a failure.
    ERR_clear_error();
    const int n = SSL_write(ssl, data, static_cast<int>(size));
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    const int error = SSL_get_error(ssl, n);
    if (error == SSL_ERROR_WANT_WRITE ? !wait_for(fd, POLLOUT) : error == SSL_ERROR_WANT_READ ? !wait_for(fd, POLLIN) : true)
      return false;
  }
  return true;
}

Key make_key(LeafShape::Key kind) {
  switch (kind) {
    case LeafShape::Key::Rsa1024:
      return Key(EVP_RSA_gen(1024));
    case LeafShape::Key::Rsa2048:
      return Key(EVP_RSA_gen(2048));
    case LeafShape::Key::P256:
      break;
  }
  return Key(EVP_EC_gen("P-256"));
}

void add_name(X509_NAME* name, const std::string& common_name) {
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                   -1, -1, 0) == 1,
        "subject");
}

// A certificate for `key` named `common_name` with `extensions` (NID and
// configuration text), signed by `issuer` with `issuer_key`, or by itself
// when `issuer` is null.
Certificate make_certificate(EVP_PKEY* key, const std::string& common_name,
                             const std::vector<std::pair<int, std::string>>& extensions, X509* issuer,
                             EVP_PKEY* issuer_key, const EVP_MD* digest) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "X509_new");
  X509* x = certificate.get();
  // The field counts from zero: 2 stands for X.509 version 3, the one that allows extensions.
  check(X509_set_version(x, 2) == 1, "version");
  unsigned char serial[8];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit keeps the number below 2^63. The loop takes the first byte as the
  // highest: the two bytes 01 02 alone would give 0x0102, which is 258.
  serial[0] &= 0x7f;
  std::uint64_t number = 0;
  for (unsigned char byte : serial) number = number << 8 | byte;
  check(ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), number) == 1, "serial");
  // Starting an hour back leaves room for a clock that runs slow; validity ends 24 hours from now.
  check(X509_gmtime_adj(X509_getm_notBefore(x), -3600) != nullptr, "validity");
  check(X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600) != nullptr, "validity");
  check(X509_set_pubkey(x, key) == 1, "public key");
  add_name(X509_get_subject_name(x), common_name);
  // Self-signed: from here on the certificate is its own issuer. Its subject must already be set,
  // because the issuer name is copied from it below.
  if (issuer == nullptr) {
    issuer = x;
    issuer_key = key;
  }
  check(X509_set_issuer_name(x, X509_get_subject_name(issuer)) == 1, "issuer");
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, x, nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    check(extension != nullptr && X509_add_ext(x, extension.get(), -1) == 1, "extension");
  }
  // Signing comes last because the signature covers the names, dates, key and extensions; a later
  // change would invalidate it. X509_sign returns the signature's size, hence the test for more
  // than 0.
  check(X509_sign(x, issuer_key, digest) > 0, "signature");
  return certificate;
}

std::string pem_of(X509* certificate) {
  Bio out(BIO_new(BIO_s_mem()));
  check(out && PEM_write_bio_X509(out.get(), certificate) == 1, "PEM");
  return drain(out.get());
}

std::string pem_of(EVP_PKEY* key) {
  Bio out(BIO_new(BIO_s_mem()));
  check(out && PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM");
  return drain(out.get());
}

// Reads a tunnel request up to the end of its head and grants it.
bool grant_tunnel(int client) {
  std::string head;
  char byte = 0;
  // Reads one byte at a time so that nothing after the blank line is taken: the next bytes are the
  // client's TLS handshake, which SSL_accept must find in the socket.
  while (head.size() < 8192 && !head.ends_with("\r\n\r\n")) {
    const ssize_t n = ::recv(client, &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    head.push_back(byte);
  }
  constexpr std::string_view kGranted = "HTTP/1.1 200 Connection established\r\n\r\n";
  return head.starts_with("CONNECT ") && send_all(client, kGranted.data(), kGranted.size());
}

}  // namespace

TestCertificate make_test_certificate() {
  Key key = make_key(LeafShape::Key::P256);
  check(key != nullptr, "key generation");
  const Certificate certificate =
      make_certificate(key.get(), "127.0.0.2",
                       {{NID_subject_alt_name, "IP:127.0.0.2,IP:127.0.0.1,DNS:localhost"},
                        {NID_basic_constraints, "critical,CA:TRUE"}},
                       nullptr, nullptr, EVP_sha256());
  return {pem_of(certificate.get()), pem_of(key.get())};
}

// Builds a new root for each call and signs the leaf with it. The root's private key is dropped on
// return, so no other leaf can be issued under that root.
IssuedCertificate make_issued_certificate(const LeafShape& shape) {
  Key root_key = make_key(LeafShape::Key::P256);
  Key leaf_key = make_key(shape.key);
  check(root_key != nullptr && leaf_key != nullptr, "key generation");
  const Certificate root = make_certificate(root_key.get(), "Zuvavir test root",
                                            {{NID_basic_constraints, "critical,CA:TRUE"},
                                             {NID_key_usage, "critical,keyCertSign,cRLSign"}},
                                            nullptr, nullptr, EVP_sha256());
  std::vector<std::pair<int, std::string>> extensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                                                         {NID_ext_key_usage, "serverAuth"}};
  if (!shape.alt_names.empty()) extensions.emplace_back(NID_subject_alt_name, shape.alt_names);
  // sha1_signature changes the leaf's signature only; the root is signed with SHA-256 either way.
  const Certificate leaf = make_certificate(leaf_key.get(), shape.common_name, extensions, root.get(), root_key.get(),
                                            shape.sha1_signature ? EVP_sha1() : EVP_sha256());
  return {{pem_of(leaf.get()), pem_of(leaf_key.get())}, pem_of(root.get())};
}

struct TlsFront::State {
  Context context;
  std::uint16_t backend_port = 0;
  bool answers_connect = false;
  int listen_fd = -1;
  int wake_read = -1, wake_write = -1;
  std::uint16_t port = 0;
  std::thread acceptor;
  std::mutex mutex;
  bool stopping = false;
  std::set<int> open_fds;
  std::list<std::thread> connections;
  std::atomic<std::size_t> sessions{0};

  void accept_loop();
  void relay(int client);
  // Registers a socket for the destructor to shut down. On false the server is already stopping,
  // and the caller still owns fd and must close it.
  bool track(int fd) {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    open_fds.insert(fd);
    return true;
  }
  // Erases and closes under one lock, so the destructor cannot shut down a descriptor number that
  // has been given to another socket.
  void forget(int fd) {
    std::lock_guard lock(mutex);
    open_fds.erase(fd);
    ::close(fd);
  }
};

TlsFront::TlsFront(std::uint16_t backend_port, const TestCertificate& certificate, TlsFrontOptions options)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.backend_port = backend_port;
  s.answers_connect = options.answers_connect;
  const int only_version = options.only_version;
  s.context.reset(SSL_CTX_new(TLS_server_method()));
  check(s.context != nullptr, "SSL_CTX_new");
  // Before the certificate goes in: at a higher level OpenSSL refuses to
  // serve a weak one.
  SSL_CTX_set_security_level(s.context.get(), 0);
  // A nonzero only_version sets both limits. With 0 the lowest is TLS 1.0 and the highest is
  // whatever OpenSSL supports, which is how it reads a maximum of 0.
  check(SSL_CTX_set_cipher_list(s.context.get(), "DEFAULT:@SECLEVEL=0") == 1 &&
            SSL_CTX_set_min_proto_version(s.context.get(), only_version != 0 ? only_version : TLS1_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(s.context.get(), only_version) == 1,
        "protocol versions");
  Bio certificate_in = memory_bio(certificate.certificate_pem);
  Bio key_in = memory_bio(certificate.private_key_pem);
  Certificate x(PEM_read_bio_X509(certificate_in.get(), nullptr, nullptr, nullptr));
  Key key(PEM_read_bio_PrivateKey(key_in.get(), nullptr, nullptr, nullptr));
  // The context takes its own references, so x and key can be released when the constructor
  // returns. The certificate goes first, and OpenSSL checks the key against it.
  check(x && key && SSL_CTX_use_certificate(s.context.get(), x.get()) == 1 &&
            SSL_CTX_use_PrivateKey(s.context.get(), key.get()) == 1,
        "server identity");

  s.listen_fd = loopback_socket();
  sockaddr_in address = loopback_address(0, kFrontAddress);
  socklen_t length = sizeof address;
  int wake[2];
  if (::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s.listen_fd, 128) != 0 ||
      ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(s.listen_fd);
    throw std::runtime_error(std::string("TLS front: ") + std::strerror(error));
  }
  s.port = ntohs(address.sin_port);
  s.wake_read = wake[0];
  s.wake_write = wake[1];
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

TlsFront::~TlsFront() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    // Wakes relays blocked on their sockets. A relay that has yet to register its backend socket
    // is turned away by track, as stopping is set under the same lock.
    for (int fd : s.open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  char byte = 0;
  [[maybe_unused]] auto ignored = ::write(s.wake_write, &byte, 1);
  // Once the acceptor is gone the connection list no longer grows, so it can be walked without the
  // lock, which the relays need in order to finish.
  if (s.acceptor.joinable()) s.acceptor.join();
  for (auto& connection : s.connections) connection.join();
  ::close(s.listen_fd);
  ::close(s.wake_read);
  ::close(s.wake_write);
}

std::uint16_t TlsFront::port() const { return state_->port; }

std::string TlsFront::base_url() const { return "https://127.0.0.2:" + std::to_string(state_->port); }

std::size_t TlsFront::sessions() const { return state_->sessions.load(); }

void TlsFront::State::accept_loop() {
  for (;;) {
    pollfd waiting[2] = {{listen_fd, POLLIN, 0}, {wake_read, POLLIN, 0}};
    const int ready = ::poll(waiting, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (waiting[1].revents & POLLIN)) return;
    const int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (!track(client)) {
      ::close(client);
      return;
    }
    std::lock_guard lock(mutex);
    connections.emplace_back([this, client] { relay(client); });
  }
}

void TlsFront::State::relay(int client) {
  // OpenSSL writes to the socket with write(), without MSG_NOSIGNAL: a client
  // that cut the connection (one that refused the certificate, say) would
  // raise SIGPIPE in this thread and end the test program. The signal a
  // write raises goes to the writing thread, so blocking it here is enough.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  Connection ssl(SSL_new(context.get()));
  int backend = -1;
  // The tunnel is granted in plain text before TLS starts. A failed step skips the rest and leaves
  // backend at -1, so only the clean-up at the end runs.
  if (ssl && (!answers_connect || grant_tunnel(client)) && SSL_set_fd(ssl.get(), client) == 1 &&
      SSL_accept(ssl.get()) == 1) {
    // Counts completed handshakes, whether or not the backend can then be reached.
    ++sessions;
    backend = loopback_socket();
    const sockaddr_in address = loopback_address(backend_port);
    if (!track(backend)) {
      ::close(backend);
      backend = -1;
    } else if (::connect(backend, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      forget(backend);
      backend = -1;
    }
  }
  // Non-blocking from here on: SSL_read on half a record would otherwise wait for the client and
  // hold up the backend's bytes.
  if (backend >= 0) {
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
    char buffer[16 * 1024];
    for (bool open = true; open;) {
      // Bytes OpenSSL has already decrypted do not show in poll, so they are read before waiting
      // again.
      if (SSL_pending(ssl.get()) == 0) {
        pollfd waiting[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0) {
          if (errno == EINTR) continue;
          break;
        }
        if (waiting[1].revents != 0) {
          const ssize_t n = ::recv(backend, buffer, sizeof buffer, 0);
          if (n <= 0 || !tls_write_all(ssl.get(), client, buffer, static_cast<std::size_t>(n))) break;
        }
        if (waiting[0].revents == 0) continue;
      }
      ERR_clear_error();
      const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
      if (n > 0) {
        open = send_all(backend, buffer, static_cast<std::size_t>(n));
      } else {
        const int error = SSL_get_error(ssl.get(), n);
        // Part of a record, or one without application data, is no error: go back to poll for
        // more.
        open = error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
      }
    }
    forget(backend);
  }
  // Sends the closing alert without waiting for the client's. SSL_set_fd leaves ownership of the
  // socket here, so forget is what closes it.
  if (ssl) SSL_shutdown(ssl.get());
  forget(client);
}

}  // namespace zuvavir::testing
