/*
 * Carries out the user account commands of the signed-in administrator. The simple ones make one
 * server call through `signed_in_answer`; device approval and recovery codes run several steps
 * inside one `with_session` call. Those two fetch the user's escrowed vault key, open it with the
 * session's private key, then seal or wrap it for its new holder and send the result. Their
 * requests each go through `call_with_refresh` separately, so repeating one does not redo the
 * steps before it. The first step that fails returns its error text and nothing after it runs.
 */
#include "commands/user_commands.hpp"

#include <zuvavir/core/base64.hpp>
#include <zuvavir/core/crypto.hpp>
#include <zuvavir/core/recovery.hpp>

#include "commands/signed_in_call.hpp"

namespace zuvavir::desktop {

namespace {

using core::ApiClient;
using nlohmann::json;

constexpr std::string_view kNoEscrowForDevice =
    "this account has not escrowed a recovery key, so its device cannot be approved";
constexpr std::string_view kNoEscrow = "this account has not escrowed a recovery key";
constexpr std::string_view kEscrowForOther = "that escrowed key was sealed to a different administrator";
constexpr std::string_view kDeviceNotWaiting = "that device is no longer waiting for approval";

// The user's vault key from the escrow answer, opened with the session's
// private key.
Outcome<core::SecretBytes> open_escrowed_vault_key(const Session& session, const core::FreeJson& escrow,
                                                   std::string_view missing_text) {
  // For an answer that is not an object the iterator is only a placeholder: the test below asks
  // `is_object` first, so it is never compared or dereferenced in that case.
  const auto sealed_text = escrow.is_object() ? escrow.find("sealedVaultKey") : escrow.end();
  if (!escrow.is_object() || sealed_text == escrow.end() || !sealed_text->is_string()) {
    // A non-object answer, a missing field and a field that is not text all count as no escrow, in
    // the wording the calling command chose.
    return std::unexpected(std::string(missing_text));
  }
  auto sealed = core::base64_decode(sealed_text->get_ref<const std::string&>());
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  auto vault_key = core::open_sealed(session.private_key.span(), *sealed);
  // The reason `open_sealed` gives is dropped: whatever made the opening fail, the administrator
  // reads this one text.
  if (!vault_key) return std::unexpected(std::string(kEscrowForOther));
  // `*vault_key` names a value inside the result, so without the move this return would ask for a
  // copy of the secret.
  return std::move(*vault_key);
}

Outcome<core::SecretBytes> fetch_vault_key(Session& session, const std::string& user_id,
                                           std::string_view missing_text) {
  auto escrow = call_with_refresh(session, [&](ApiClient& client) { return client.get_user_escrow(user_id); });
  if (!escrow) return std::unexpected(std::move(escrow.error()));
  return open_escrowed_vault_key(session, *escrow, missing_text);
}

// The public key text of the first device listed under `device_id`; only that
// first match is considered.
Outcome<std::string> device_public_key(const core::FreeJson& devices, const std::string& device_id) {
  if (devices.is_array()) {
    for (const core::FreeJson& device : devices) {
      if (!device.is_object()) continue;
      const auto id = device.find("id");
      if (id == device.end() || !id->is_string() || id->get_ref<const std::string&>() != device_id) continue;
      const auto key = device.find("publicKey");
      // Leaving the loop, not skipping the entry, is what keeps to the first match: with the
      // entries {id "a"} and {id "a", publicKey "k"}, asking for "a" fails.
      if (key == device.end() || !key->is_string()) break;
      return key->get<std::string>();
    }
  }
  // Reached as well when the list is not an array or the matching device has no key text, so the
  // caller sees one reason for all of these.
  return std::unexpected(std::string(kDeviceNotWaiting));
}

// The approval request, with its own refresh and repetition.
Outcome<void> send_device_approval(Session& session, const std::string& device_id,
                                   const std::vector<std::uint8_t>& sealed_vault_key) {
  return call_with_refresh(session,
                           [&](ApiClient& client) { return client.approve_device(device_id, sealed_vault_key); });
}

// The recovery request, with its own refresh and repetition.
Outcome<void> send_user_recovery(Session& session, const std::string& user_id,
                                 const std::vector<std::uint8_t>& ticket_hash, const std::vector<std::uint8_t>& salt,
                                 const std::vector<std::uint8_t>& wrapped_vault_key) {
  return call_with_refresh(session, [&](ApiClient& client) {
    // These must be the parameters `issue_recovery_code` derived the wrapping key with; with
    // others, the code and salt would no longer lead to the key that opens the wrapped vault key.
    return client.create_user_recovery(user_id, ticket_hash, core::kConsoleKdfParams, salt, wrapped_vault_key);
  });
}

}  // namespace

Answer list_users(AdminState& state) {
  return signed_in_answer(state, [](ApiClient& client) { return client.get_json("/admin/users"); });
}

Answer set_user_role(AdminState& state, std::string user_id, std::string role) {
  // The lambda refers to this function's own parameters, so it must have finished running by the
  // time `signed_in_answer` returns. The same holds for the commands below.
  return signed_in_answer(state, [&](ApiClient& client) { return client.set_user_role(user_id, role); });
}

Answer set_user_permissions(AdminState& state, std::string user_id, json permissions) {
  return signed_in_answer(state,
                          [&](ApiClient& client) { return client.set_user_permissions(user_id, permissions); });
}

Answer set_user_active(AdminState& state, std::string user_id, bool active) {
  return signed_in_answer(state, [&](ApiClient& client) { return client.set_user_active(user_id, active); });
}

Answer move_user(AdminState& state, std::string user_id, std::string target_tenant_id) {
  return signed_in_answer(state,
                          [&](ApiClient& client) { return client.move_user(user_id, target_tenant_id); });
}

Answer list_user_devices(AdminState& state, std::string user_id) {
  return signed_in_answer(state, [&](ApiClient& client) { return client.list_user_devices(user_id); });
}

Answer approve_user_device(AdminState& state, std::string user_id, std::string device_id) {
  return to_answer(with_session(state, [&](Session& session) -> Outcome<void> {
    // Comes before the device list, so an account without escrow is refused after a single
    // request.
    auto vault_key = fetch_vault_key(session, user_id, kNoEscrowForDevice);
    if (!vault_key) return std::unexpected(std::move(vault_key.error()));

    // The caller names the device only by its id. The key to seal to is taken from the list for
    // this user, so an id that is not in that list is refused.
    auto devices =
        call_with_refresh(session, [&](ApiClient& client) { return client.list_user_devices(user_id); });
    if (!devices) return std::unexpected(std::move(devices.error()));
    auto key_text = device_public_key(*devices, device_id);
    if (!key_text) return std::unexpected(std::move(key_text.error()));
    auto public_key = core::base64_decode(*key_text);
    if (!public_key) return std::unexpected(std::move(public_key.error()));

    auto sealed = core::seal_to_public_key(*public_key, vault_key->span());
    // Sealing fails with an error code, which has to be turned into text; the errors of
    // `base64_decode` above are passed on as they come.
    if (!sealed) return std::unexpected(core::crypto_error_text(sealed.error()));
    return send_device_approval(session, device_id, *sealed);
  }));
}

Answer issue_recovery_code(AdminState& state, std::string user_id) {
  return to_answer(with_session(state, [&](Session& session) -> Outcome<std::string> {
    auto vault_key = fetch_vault_key(session, user_id, kNoEscrow);
    if (!vault_key) return std::unexpected(std::move(vault_key.error()));

    const core::SecretString code = core::generate_recovery_code();
    const std::vector<std::uint8_t> salt = core::random_salt();
    // The code is used twice: together with the salt it yields the wrapping key here, and alone it
    // yields the ticket hash below. The salt must travel with the wrapped key, or the wrapping key
    // could not be derived again.
    auto wrapping_key = core::recovery_wrap_key(code.view(), salt, core::kConsoleKdfParams);
    if (!wrapping_key) return std::unexpected(core::crypto_error_text(wrapping_key.error()));
    auto wrapped = core::wrap_key(wrapping_key->span(), core::kVaultKeyLabel, vault_key->span());
    if (!wrapped) return std::unexpected(core::crypto_error_text(wrapped.error()));
    auto ticket_hash = core::recovery_ticket_hash(code.view());
    if (!ticket_hash) return std::unexpected(core::crypto_error_text(ticket_hash.error()));

    auto sent = send_user_recovery(session, user_id, *ticket_hash, salt, *wrapped);
    // The code is answered only after the request succeeded. On failure it is dropped here, and
    // another attempt generates a new code, salt and wrapped key.
    if (!sent) return std::unexpected(std::move(sent.error()));
    return std::string(code.view());
  }));
}

}  // namespace zuvavir::desktop
