#include "ca_bundle.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

namespace zuvavir::core::detail {
namespace {

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

// Parsed once and kept for the life of the process; freed at exit (each
// trust store holds its own reference), so the leak check stays quiet.
const std::vector<Certificate>& builtin_roots() {
  static const std::vector<Certificate> roots = [] {
    std::vector<Certificate> parsed;
    std::unique_ptr<BIO, BioFree> input(BIO_new_mem_buf(kCaBundle, static_cast<int>(kCaBundleSize)));
    if (!input) return parsed;
    while (X509* certificate = PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr)) {
      parsed.emplace_back(certificate);
    }
    return parsed;
  }();
  return roots;
}

}  // namespace

std::atomic<ExtraRoots> extra_roots{nullptr};

bool add_builtin_roots(void* ssl_ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr) return false;
  std::size_t added = 0;
  for (const Certificate& certificate : builtin_roots())
    if (X509_STORE_add_cert(store, certificate.get()) == 1) ++added;
  if (const ExtraRoots extra = extra_roots.load(); extra != nullptr && !extra(store)) return false;
  return added > 0;
}

}  // namespace zuvavir::core::detail
