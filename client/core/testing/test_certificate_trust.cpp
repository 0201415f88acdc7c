/*
 * Parses certificates from PEM text into a process-wide list and installs add_trusted as the hook
 * in detail::extra_roots, which copies the list into a given X509_STORE. One mutex guards the list
 * for both sides.
 */
#include "zuvavir/core/test_certificate_trust.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <vector>

#include "ca_bundle.hpp"

namespace zuvavir::core {
namespace {

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

std::mutex trusted_mutex;
std::vector<std::unique_ptr<X509, X509Free>>& trusted() {
  static std::vector<std::unique_ptr<X509, X509Free>> certificates;
  return certificates;
}

bool add_trusted(void* x509_store) {
  std::lock_guard lock(trusted_mutex);
  // The store takes its own reference to each certificate, so the list keeps its ownership and can
  // fill further stores.
  for (const auto& certificate : trusted())
    if (X509_STORE_add_cert(static_cast<X509_STORE*>(x509_store), certificate.get()) != 1) return false;
  return true;
}

}  // namespace

bool trust_certificate_for_testing(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!input) return false;
  std::vector<std::unique_ptr<X509, X509Free>> parsed;
  while (X509* certificate = PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr)) parsed.emplace_back(certificate);
  // Reading stops at the first block that does not parse, and the certificates before it still
  // count.
  if (parsed.empty()) return false;
  {
    std::lock_guard lock(trusted_mutex);
    for (auto& certificate : parsed) trusted().push_back(std::move(certificate));
  }
  // The hook is set only once the list is filled, so it never runs on an empty one.
  detail::extra_roots.store(&add_trusted);
  return true;
}

}  // namespace zuvavir::core
