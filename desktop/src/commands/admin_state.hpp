#pragma once
// The one shared state of the shell: the signed-in administrator and a single
// sign-on waiting for its master password, each in its own lock-guarded slot.
// The two slot locks are never held together (session before pending_sso).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <zuvavir/core/api.hpp>
#include <zuvavir/core/records.hpp>
#include <zuvavir/core/secret_bytes.hpp>

namespace zuvavir::desktop {

// The signed-in administrator. Move-only; the private key and the refresh
// token wipe themselves (the access token lives in the client).
struct Session {
  std::unique_ptr<core::ApiClient> client;
  std::string user_id;
  std::string email;       // as the server spells it
  std::string server_url;  // canonical address
  core::SecretBytes private_key;  // 32-byte X25519 private key
  std::string tenant_id;   // the administrator's own tenant; may be empty
  std::string role;        // may be empty
  core::SecretString refresh_token;
  // Shared-folder id -> folder key sealed to the administrator's public key.
  std::unordered_map<std::string, std::vector<std::uint8_t>> folder_keys;
};

// The vault facts of a sign-on account that already has a vault.
struct PendingVault {
  std::vector<std::uint8_t> wrapped_vault_key;  // empty when the server sent none
  core::WireKdf kdf;
};

// A single sign-on that has exchanged its code but is not completed yet.
// Holds no unwrapped key.
struct PendingSso {
  std::unique_ptr<core::ApiClient> client;  // already carries access_token
  std::string email;
  std::string server_url;
  core::SecretString access_token;
  core::SecretString refresh_token;
  std::optional<PendingVault> vault;  // none: the completion sets up a vault
};

// A mutex and an optional value, shared by reference count so that an
// asynchronous command can keep the slot alive until it ends.
template <typename T>
class Slot {
 public:
  // Destroys the old value (if any) before the new one goes in.
  void store(T value) {
    std::lock_guard lock(mutex_);
    value_.reset();
    value_.emplace(std::move(value));
  }
  // Moves the value out and leaves the slot empty.
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    value_.reset();
  }
  // Runs `fn(std::optional<T>&)` with the lock held for its whole run.
  template <typename Fn>
  decltype(auto) with_lock(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<Fn>(fn)(value_);
  }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
};

using SessionSlot = Slot<Session>;
using PendingSsoSlot = Slot<PendingSso>;

// Both slots empty at construction.
struct AdminState {
  std::shared_ptr<SessionSlot> session = std::make_shared<SessionSlot>();
  std::shared_ptr<PendingSsoSlot> pending_sso = std::make_shared<PendingSsoSlot>();
};

// The answer of admin_status, admin_logout, admin_login and admin_sso_complete.
// Signed in, every string is present (possibly empty); null only signed out.
struct AdminStatus {
  bool signed_in = false;
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  std::optional<std::string> server_url;
  std::optional<std::string> tenant_id;
  std::optional<std::string> role;
};

// Signed out (no session), the server address is read from the last-server
// file.
AdminStatus status_from_session(const std::optional<Session>& session);
AdminStatus status_from_session(const Session& session);
// Keys in the order signedIn, userId, email, serverUrl, tenantId, role.
nlohmann::ordered_json admin_status_json(const AdminStatus& status);
std::string serialize_admin_status(const AdminStatus& status);

}  // namespace zuvavir::desktop
