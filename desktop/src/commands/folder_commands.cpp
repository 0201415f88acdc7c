/*
 * Runs the shared-folder commands on the signed-in session and keeps its folder_keys map in step
 * with the server. Creating a folder seals a random key to the administrator and stores the sealed
 * copy; adding a member opens that copy and seals the key again for the member; deleting a folder
 * removes it. The map changes only after the server call has succeeded. Plain folder keys exist
 * just for the length of a call, while the map holds sealed ones.
 */
#include "commands/folder_commands.hpp"

#include <zuvavir/core/base64.hpp>
#include <zuvavir/core/crypto.hpp>
#include <zuvavir/core/records.hpp>
#include <zuvavir/core/white_space.hpp>

#include "commands/signed_in_call.hpp"

namespace zuvavir::desktop {

namespace {

using core::ApiClient;

constexpr std::string_view kNoSharingKey = "your account has no sharing key yet";
constexpr std::string_view kSharingKeyMismatch = "the server's sharing key does not match yours";
constexpr std::string_view kFolderKeyNotHeld = "you don't hold this folder's key, so you can't add members to it";
constexpr std::string_view kFolderKeyUnopened = "could not unseal this folder's key";
constexpr std::string_view kMemberWithoutKey =
    "that user hasn't signed in to Zuvavir yet, so they have no sharing key";

// A new folder key sealed to the administrator, checked against the public
// key the profile names.
Outcome<std::vector<std::uint8_t>> seal_to_own_key(const Session& session, const core::MeData& profile,
                                                   const core::SecretBytes& folder_key) {
  if (!profile.public_key || profile.public_key->empty()) return std::unexpected(std::string(kNoSharingKey));
  auto named_key = core::base64_decode(*profile.public_key);
  if (!named_key) return std::unexpected(std::move(named_key.error()));
  auto sealed = core::seal_to_public_key(*named_key, folder_key.span());
  if (!sealed) return std::unexpected(core::crypto_error_text(sealed.error()));
  // A key the administrator cannot open would lock them out of their own
  // folder, and would hand it to whoever holds that key.
  auto own_key = core::x25519_public_key(session.private_key.span());
  if (!own_key) return std::unexpected(core::crypto_error_text(own_key.error()));
  // The public key is derived from the private key in hand, so the comparison does not depend on
  // what the server says. On a mismatch the sealed bytes are dropped here, before anything is
  // sent.
  if (*own_key != *named_key) return std::unexpected(std::string(kSharingKeyMismatch));
  return std::move(*sealed);
}

// The folder key sealed anew to a member joining the folder.
Outcome<std::vector<std::uint8_t>> seal_for_member(const Session& session, const std::string& folder_id,
                                                   const MemberGrant& grant) {
  // The map is filled at sign-in and by create_shared_folder, so a folder that came by neither way
  // has no entry and cannot be shared from this session.
  const auto entry = session.folder_keys.find(folder_id);
  if (entry == session.folder_keys.end()) return std::unexpected(std::string(kFolderKeyNotHeld));
  auto folder_key = core::open_sealed(session.private_key.span(), entry->second);
  if (!folder_key) return std::unexpected(std::string(kFolderKeyUnopened));
  // A grant without a public key, or with an empty one, gets its own text, because there is
  // nothing to seal to until that user has a sharing key.
  if (!grant.public_key || grant.public_key->empty()) return std::unexpected(std::string(kMemberWithoutKey));
  auto member_key = core::base64_decode(*grant.public_key);
  if (!member_key) return std::unexpected(std::move(member_key.error()));
  auto sealed = core::seal_to_public_key(*member_key, folder_key->span());
  if (!sealed) return std::unexpected(core::crypto_error_text(sealed.error()));
  return std::move(*sealed);
}

}  // namespace

Answer list_shared_folders(AdminState& state) {
  return signed_in_answer(state, [](ApiClient& client) { return client.get_json("/admin/shared-folders"); });
}

Answer keyed_folders(AdminState& state) {
  return to_answer(with_session(state, [](Session& session) -> Outcome<nlohmann::json> {
    nlohmann::json ids = nlohmann::json::array();
    // Only the ids leave the map; the sealed keys stay in the session.
    for (const auto& [id, sealed] : session.folder_keys) ids.push_back(id);
    return ids;
  }));
}

Answer create_shared_folder(SessionSlot& slot, std::string name) {
  return to_answer(with_session(slot, [&](Session& session) -> Outcome<std::string> {
    const core::SecretBytes folder_key = core::random_key();
    // The profile is fetched anew, so the check in seal_to_own_key uses the public key the server
    // names now, not one remembered from sign-in.
    auto profile = call_with_refresh(session, [](ApiClient& client) { return client.me(); });
    if (!profile) return std::unexpected(std::move(profile.error()));
    auto sealed = seal_to_own_key(session, *profile, folder_key);
    if (!sealed) return std::unexpected(std::move(sealed.error()));

    // A view into name, which outlives the call below.
    const std::string_view trimmed = core::trim_white_space(name);
    auto id = call_with_refresh(session,
                                [&](ApiClient& client) { return client.create_shared_folder(trimmed, *sealed); });
    if (!id) return std::unexpected(std::move(id.error()));
    // The sealed bytes were lent to the call and are moved only now, when the id is known. Without
    // this entry set_member would refuse the new folder in this session.
    session.folder_keys.insert_or_assign(*id, std::move(*sealed));
    return std::move(*id);
  }));
}

Answer delete_shared_folder(AdminState& state, std::string folder_id) {
  return to_answer(with_session(state, [&](Session& session) -> Outcome<void> {
    auto deleted =
        call_with_refresh(session, [&](ApiClient& client) { return client.delete_shared_folder(folder_id); });
    // After a failed deletion the key is kept, so members can still be added to the folder.
    if (deleted) session.folder_keys.erase(folder_id);
    return deleted;
  }));
}

Answer set_member(AdminState& state, std::string folder_id, MemberGrant grant) {
  return to_answer(with_session(state, [&](Session& session) -> Outcome<void> {
    // An existing member needs no new key: only the role is sent, with nullopt for the key. This
    // path works even when the session does not hold the folder's key.
    if (grant.existing) {
      return call_with_refresh(session, [&](ApiClient& client) {
        return client.set_member(folder_id, grant.user_id, grant.role, std::nullopt);
      });
    }
    // Sealing comes before the server call, so a missing or unusable key leaves the membership as
    // it was.
    auto sealed = seal_for_member(session, folder_id, grant);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    return call_with_refresh(session, [&](ApiClient& client) {
      return client.set_member(folder_id, grant.user_id, grant.role, core::Bytes(*sealed));
    });
  }));
}

Answer remove_member(AdminState& state, std::string folder_id, std::string user_id) {
  return signed_in_answer(state, [&](ApiClient& client) { return client.remove_member(folder_id, user_id); });
}

}  // namespace zuvavir::desktop
