#pragma once
// Accounts with real key material on the fake vault server: Argon2id
// parameters and salt, the expected authentication key, a wrapped vault key, a
// sharing key pair, shared folders with keys sealed to the account, escrows
// and devices; tokens that rotate on refresh; single sign-on with a start page
// that redirects to the console's loopback callback. Every key is made with
// libsodium, libargon2 and OpenSSL directly, never with the console's code.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake/fake_vault_server.hpp"

namespace zuvavir::testing {

using Bytes = std::vector<std::uint8_t>;

std::string b64(const Bytes& bytes);
Bytes unb64(const std::string& text);  // empty on failure

// Argon2id v19, 32 bytes, then HKDF-SHA256 (no salt) with the two labels.
struct FakeKeys {
  Bytes master_key, encryption_key, authentication_key;
};
FakeKeys fake_derive(const std::string& password, const Bytes& salt, std::uint32_t memory_kib,
                     std::uint32_t iterations, std::uint32_t parallelism);
// XChaCha20-Poly1305, random nonce, label as associated data: nonce||ct||tag.
Bytes fake_wrap(const Bytes& key, const std::string& label, const Bytes& plaintext);
std::optional<Bytes> fake_unwrap(const Bytes& key, const std::string& label, const Bytes& wrapped);
// crypto_box_seal / crypto_box_seal_open.
Bytes fake_seal(const Bytes& public_key, const Bytes& plaintext);
std::optional<Bytes> fake_open_sealed(const Bytes& public_key, const Bytes& private_key, const Bytes& sealed);
Bytes fake_random(std::size_t size);
Bytes fake_public_key(const Bytes& private_key);

struct FakeFolder {
  std::string id;
  std::string name;
  std::string role = "manager";
  Bytes folder_key;
  std::string wrapped_folder_key;  // Base64 of the key sealed to the account (may be set to garbage)
};

struct FakeDevice {
  std::string id;
  Bytes private_key, public_key;
  bool approved = false;
};

struct FakeAccountOptions {
  std::string email = "admin@example.com";
  std::string password = "correct horse battery";
  // The lowest costs the console signs in with, to keep tests fast.
  std::uint32_t memory_kib = 16384;
  std::uint32_t iterations = 2;
  std::uint32_t parallelism = 1;
  // Drawn at random when absent. Accounts with the same password, salt and
  // costs share one derivation, which keeps a large seed quick.
  std::optional<Bytes> salt;
  bool is_admin = true;
  bool has_key_pair = true;
  std::optional<std::string> tenant_id = std::string("tenant-root");
  std::optional<std::string> role = std::string("owner");
  std::size_t shared_folders = 0;
  nlohmann::json policies = nlohmann::json::object();
  // Single sign-on: the organisation offers it; an account without a vault
  // has no password material until the console sets one up.
  bool sso = false;
  bool sso_required = false;
  std::string sso_provider = "entra";
  bool has_vault = true;
  std::size_t devices = 0;
};

struct FakeAccount {
  std::string user_id;
  std::string email;
  std::string password;
  bool is_admin = true;
  std::optional<std::string> tenant_id, role;
  nlohmann::json policies;
  // Vault (absent for a sign-on account before set-up).
  bool has_vault = true;
  std::uint32_t memory_kib = 0, iterations = 0, parallelism = 0;
  Bytes salt;
  Bytes auth_key;  // what the login must present
  Bytes vault_key;
  std::string wrapped_vault_key;  // Base64
  // Sharing key pair; enc_private_key empty means none.
  Bytes private_key, public_key;
  std::string enc_private_key, public_key_b64;
  std::vector<FakeFolder> folders;
  // The vault key sealed to another administrator's public key.
  std::map<std::string, Bytes> escrows;  // admin user id -> sealed vault key
  std::vector<FakeDevice> devices;
  bool sso = false, sso_required = false;
  std::string sso_provider;
  // Current tokens (rotated by refresh).
  std::string access_token, refresh_token;
};

// What the sign-on routes answer for an address that may sign on.
struct SsoOffer {
  bool required = false;
  std::string provider;
};
// Whether an address may sign on: none when it may not.
using SsoOffers = std::function<std::optional<SsoOffer>(const std::string& email)>;

// How long the tokens and codes the server issues are, prefix included; 0
// keeps the usual length (the prefix and 32 hexadecimal digits).
struct IssuedLengths {
  std::size_t access_token = 0;
  std::size_t refresh_token = 0;
  std::size_t sso_code = 0;
};

class FakeAccounts {
 public:
  // Registers the authentication, profile and sign-on routes on `server`.
  explicit FakeAccounts(FakeVaultServer& server);
  ~FakeAccounts();
  FakeAccounts(const FakeAccounts&) = delete;
  FakeAccounts& operator=(const FakeAccounts&) = delete;

  // Returns a copy of the account as created.
  FakeAccount add(const FakeAccountOptions& options);
  // A snapshot of the account now (after uploads, set-ups, refreshes).
  std::optional<FakeAccount> find(const std::string& email) const;
  // Seals `user`'s vault key to `admin`'s public key and keeps it as an escrow.
  void add_escrow(const std::string& user_email, const std::string& admin_email);
  // Changes an account in place.
  void update(const std::string& email, const std::function<void(FakeAccount&)>& change);

  // The next sign-on start page redirects with this query (in place of
  // "exchange={code}"), e.g. "error=access_denied".
  void set_next_sso_callback_query(std::string query);
  // From now on `offers` answers whether an address may sign on, in place of
  // the accounts' own flags. It is called without this object's lock held,
  // so it may take locks held while an account is changed.
  void set_sso_offers(SsoOffers offers);
  // From now on the sign-on start answers a page for a person to click
  // through, as an identity provider would, in place of redirecting at once;
  // it leads back only to a loopback callback on 127.0.0.1.
  void set_sso_sign_on_page(bool shown);
  // Tokens and sign-on codes issued from now on have these lengths.
  void set_issued_lengths(IssuedLengths lengths);
  // The account whose access token this is.
  std::optional<FakeAccount> by_token(const std::string& access_token) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zuvavir::testing
