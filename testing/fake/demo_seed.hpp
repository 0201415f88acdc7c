#pragma once
// The demo organisation of `zuvavir-fake-vault --demo`: tenants, users with
// devices and escrows, groups, shared folders, single sign-on, SCIM tokens,
// policies and activity, with one administrator to sign in as.

#include <cstdint>
#include <string>

#include "fake/fake_accounts.hpp"
#include "fake/fake_directory.hpp"

namespace zuvavir::testing {

struct DemoOptions {
  std::string email = "admin@demo.example";
  std::string password = "demo master password";
  // The console's own Argon2id costs, for the one administrator.
  std::uint32_t memory_kib = 65536;
  std::uint32_t iterations = 3;
  std::uint32_t parallelism = 4;

  // The sign-on start shows a page to click through (for a person) instead
  // of redirecting at once (for tests that play the browser).
  bool sign_on_page = false;

  // The lowest costs the console accepts, for tests that sign in.
  static DemoOptions at_lowest_costs() {
    DemoOptions options;
    options.memory_kib = 16384;
    options.iterations = 2;
    options.parallelism = 1;
    return options;
  }
};

struct DemoSignIn {
  std::string email;
  std::string password;
  std::string user_id;
  std::string root_tenant_id;
  // The address to try single sign-on with: the administrator's, whose
  // organisation offers it without requiring it.
  std::string sso_email;
};

DemoSignIn seed_demo(FakeAccounts& accounts, FakeDirectory& directory, const DemoOptions& options = {});

// A fake vault server's demo state, alive as long as this object. Its
// sign-on routes offer single sign-on to the users of every tenant whose
// settings enable it, as the directory holds them at the time.
class DemoVault {
 public:
  DemoVault(FakeVaultServer& server, const DemoOptions& options = {});
  FakeAccounts accounts;
  FakeDirectory directory;
  DemoSignIn sign_in;
};

// Test-only: each demo account's e-mail, user id and sharing key pair (Base64),
// so a test driving the console can open what the console sealed to them.
// Accounts without a key pair are left out.
nlohmann::json demo_key_pairs(const DemoVault& demo);

// The block printed for the person starting the demo.
std::string demo_banner(const std::string& server_url, const DemoSignIn& sign_in);

}  // namespace zuvavir::testing
