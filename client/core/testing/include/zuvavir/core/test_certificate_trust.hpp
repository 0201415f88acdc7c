#pragma once
// Test-only: lets a test driver's API clients trust its fake server's own
// certificate beside the built-in roots. Only the test driver links this
// library, and only an explicit switch of its command line calls it; the
// shipped program cannot trust anything but the built-in roots.

#include <string_view>

namespace zuvavir::core {

// Every TLS connection made after this call also trusts the certificates in
// `pem`. False when `pem` holds no certificate; nothing changes then.
[[nodiscard]] bool trust_certificate_for_testing(std::string_view pem);

}  // namespace zuvavir::core
