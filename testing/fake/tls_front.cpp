#include "fake/tls_front.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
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
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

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

bool tls_write_all(SSL* ssl, int fd, const char* data, std::size_t size) {
  while (size > 0) {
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

}  // namespace

TestCertificate make_test_certificate() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  Certificate certificate(X509_new());
  check(certificate != nullptr, "X509_new");
  X509* x = certificate.get();
  check(X509_set_version(x, 2) == 1, "version");
  unsigned char serial[8];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  serial[0] &= 0x7f;
  std::uint64_t number = 0;
  for (unsigned char byte : serial) number = number << 8 | byte;
  check(ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), number) == 1, "serial");
  check(X509_gmtime_adj(X509_getm_notBefore(x), -3600) != nullptr, "validity");
  check(X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600) != nullptr, "validity");
  check(X509_set_pubkey(x, key.get()) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(x);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.2"), -1,
                                   -1, 0) == 1,
        "subject");
  check(X509_set_issuer_name(x, name) == 1, "issuer");
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, x, x, nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.2,IP:127.0.0.1,DNS:localhost"},
                                   std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    check(extension != nullptr && X509_add_ext(x, extension.get(), -1) == 1, "extension");
  }
  check(X509_sign(x, key.get(), EVP_sha256()) > 0, "signature");

  Bio certificate_out(BIO_new(BIO_s_mem()));
  Bio key_out(BIO_new(BIO_s_mem()));
  check(certificate_out && key_out && PEM_write_bio_X509(certificate_out.get(), x) == 1 &&
            PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM");
  return {drain(certificate_out.get()), drain(key_out.get())};
}

struct TlsFront::State {
  Context context;
  std::uint16_t backend_port = 0;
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
  bool track(int fd) {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    open_fds.insert(fd);
    return true;
  }
  void forget(int fd) {
    std::lock_guard lock(mutex);
    open_fds.erase(fd);
    ::close(fd);
  }
};

TlsFront::TlsFront(std::uint16_t backend_port, const TestCertificate& certificate)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.backend_port = backend_port;
  s.context.reset(SSL_CTX_new(TLS_server_method()));
  check(s.context != nullptr, "SSL_CTX_new");
  Bio certificate_in = memory_bio(certificate.certificate_pem);
  Bio key_in = memory_bio(certificate.private_key_pem);
  Certificate x(PEM_read_bio_X509(certificate_in.get(), nullptr, nullptr, nullptr));
  Key key(PEM_read_bio_PrivateKey(key_in.get(), nullptr, nullptr, nullptr));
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
    for (int fd : s.open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  char byte = 0;
  [[maybe_unused]] auto ignored = ::write(s.wake_write, &byte, 1);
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
  Connection ssl(SSL_new(context.get()));
  int backend = -1;
  if (ssl && SSL_set_fd(ssl.get(), client) == 1 && SSL_accept(ssl.get()) == 1) {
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
  if (backend >= 0) {
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
    char buffer[16 * 1024];
    for (bool open = true; open;) {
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
        open = error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
      }
    }
    forget(backend);
  }
  if (ssl) SSL_shutdown(ssl.get());
  forget(client);
}

}  // namespace zuvavir::testing
