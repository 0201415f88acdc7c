#include "ca_bundle.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <vector>

namespace zuvavir::core::detail {
namespace {

// Parsed once and kept for the life of the process.
const std::vector<X509*>& builtin_roots() {
  static const std::vector<X509*> roots = [] {
    std::vector<X509*> parsed;
    BIO* input = BIO_new_mem_buf(kCaBundle, static_cast<int>(kCaBundleSize));
    if (input == nullptr) return parsed;
    while (X509* certificate = PEM_read_bio_X509(input, nullptr, nullptr, nullptr)) parsed.push_back(certificate);
    BIO_free(input);
    return parsed;
  }();
  return roots;
}

}  // namespace

bool add_builtin_roots(void* ssl_ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr) return false;
  std::size_t added = 0;
  for (X509* certificate : builtin_roots())
    if (X509_STORE_add_cert(store, certificate) == 1) ++added;
  return added > 0;
}

}  // namespace zuvavir::core::detail
