/*
 * Maps a command name and its JSON arguments to one call of a command function. dispatch finds the
 * name in a table that is built once, where an entry holds either a synchronous function, run at
 * once on the caller's thread against the live AdminState, or an asynchronous one, handed to
 * run_async_command with its own copies of the state and the arguments. Entries that take
 * arguments read them through with_arguments, so a failed read becomes the answer and the command
 * function is not entered. An asynchronous entry does no blocking work itself: it returns a
 * BlockingWork closure that owns all it needs, because the objects of the call may be gone when it
 * runs.
 */
#include "commands/dispatcher.hpp"

#include <exception>
#include <unordered_map>
#include <utility>

#include <zuvavir/core/secret_json.hpp>

#include "commands/admin_state.hpp"
#include "commands/arguments.hpp"
#include "commands/folder_commands.hpp"
#include "commands/group_commands.hpp"
#include "commands/identity_commands.hpp"
#include "commands/signin_commands.hpp"
#include "commands/tenant_commands.hpp"
#include "commands/user_commands.hpp"
#include "shell/runtime.hpp"

namespace zuvavir::desktop {

namespace {

using nlohmann::json;

// Runs `body` with the values read, or answers the first failed read in
// argument order. Reading has no side effects, so reading them all first is
// the same as stopping at the first failure.
template <typename Body, typename... T>
auto with_arguments(Body&& body, Arguments::Read<T>... reads) -> std::invoke_result_t<Body, T...> {
  // The reads were made at the call site, in an order the language leaves open, so it is the fold
  // that fixes which error wins. It goes left to right and stops looking once error is set: for
  // the reads (value, error A, error B) the answer is A. The pointer aims into a by-value
  // parameter, which lives until this function returns.
  const std::string* error = nullptr;
  ((error == nullptr && !reads ? void(error = &reads.error()) : void()), ...);
  // The result type is that of the body, so the same helper serves bodies giving an Answer and
  // bodies giving a Work; both carry a string as their error, and the text is copied out before
  // the reads are destroyed.
  if (error != nullptr) return std::unexpected(*error);
  // Reached only when each read holds a value, which is what makes the dereferences valid. The
  // values are moved out, so a secret read as SecretString passes to the body without a second
  // buffer.
  return std::forward<Body>(body)(std::move(*reads)...);
}

using SyncCommand = Answer (*)(AdminState&, const Arguments&);
// Runs on a pool worker; gives the blocking work or the argument error.
using AsyncCommand = std::expected<BlockingWork, std::string> (*)(const AdminState&, const Arguments&);

// Each table entry sets exactly one of the two pointers, and a leading nullptr marks an
// asynchronous command. dispatch tests sync and otherwise calls async without a test, so a new
// entry must keep to this.
struct Command {
  // Gets the live state by reference and may change it; it runs inside dispatch, so the caller
  // waits for it.
  SyncCommand sync = nullptr;
  // Gets a const view of a copied state, since it runs after dispatch may have returned.
  AsyncCommand async = nullptr;
};

using Work = std::expected<BlockingWork, std::string>;

// std::function needs copyable captures; the secret itself stays one buffer.
std::shared_ptr<const core::SecretString> shared_secret(core::SecretString secret) {
  // Copying the closure then raises a reference count instead of duplicating the password text,
  // and the buffer is released with the last copy. The const keeps one holder from changing what
  // the others read.
  return std::make_shared<const core::SecretString>(std::move(secret));
}

// The keys are views of string literals and so stay valid for the whole run; dispatch relies on
// that when it passes a key to a worker. A name listed twice would not be reported: the map keeps
// a single entry for it.
const std::unordered_map<std::string_view, Command>& command_table() {
  // A function-local static is built on the first call, and the language makes sure that this
  // happens once even if several threads arrive together. After that the table is only read.
  static const std::unordered_map<std::string_view, Command> table = {
      // Sign-in and session.
      {"admin_status", {[](AdminState& s, const Arguments&) -> Answer { return admin_status(s); }}},
      {"admin_logout", {[](AdminState& s, const Arguments&) -> Answer { return admin_logout(s); }}},
      {"admin_login", {nullptr, [](const AdminState& s, const Arguments& a) {
         // The state is copied into the outer closure and again into the inner one, so the
         // finished work refers to nothing in this frame or in the worker's Arguments object.
         return with_arguments(
             [state = s](std::string server_url, std::string email, core::SecretString password) mutable -> Work {
               // The inner closure is mutable so that its strings can be moved on rather than
               // copied. It is therefore meant for one run: a second would find the server address
               // and the email moved from.
               return BlockingWork([state, server_url = std::move(server_url), email = std::move(email),
                                    password = shared_secret(std::move(password))]() mutable {
                 // view() does not own the text. It stays valid through the call because the
                 // closure holds the shared buffer until admin_login has returned.
                 return admin_login(state, std::move(server_url), std::move(email), password->view());
               });
             },
             a.text("serverUrl"), a.text("email"), a.secret_text("masterPassword"));
       }}},
      {"admin_sso_availability", {nullptr, [](const AdminState&, const Arguments& a) {
         // The state parameter is unnamed and nothing of it is captured: this question is answered
         // from the two strings alone and cannot change a session.
         return with_arguments(
             [](std::string server_url, std::string email) -> Work {
               return BlockingWork([server_url = std::move(server_url), email = std::move(email)]() mutable {
                 return admin_sso_availability(std::move(server_url), std::move(email));
               });
             },
             a.text("serverUrl"), a.text("email"));
       }}},
      {"admin_sso_login", {nullptr, [](const AdminState& s, const Arguments& a) {
         // Built like admin_login but without a secret, so plain captured strings are enough and
         // no shared buffer is needed.
         return with_arguments(
             [state = s](std::string server_url, std::string email) mutable -> Work {
               return BlockingWork([state, server_url = std::move(server_url), email = std::move(email)]() mutable {
                 return admin_sso_login(state, std::move(server_url), std::move(email));
               });
             },
             a.text("serverUrl"), a.text("email"));
       }}},
      {"admin_sso_complete", {nullptr, [](const AdminState& s, const Arguments& a) {
         // The page sends only the password here. Whatever else the step needs has to be reachable
         // through the copied state, as no server address or email is read again.
         return with_arguments(
             [state = s](core::SecretString password) mutable -> Work {
               return BlockingWork([state, password = shared_secret(std::move(password))]() mutable {
                 return admin_sso_complete(state, password->view());
               });
             },
             a.secret_text("masterPassword"));
       }}},

      // Tenants and domains.
      {"set_active_tenant", {[](AdminState& s, const Arguments& a) {
         // Capturing by reference is right in the synchronous entries, because with_arguments
         // calls the body before it returns and the body is not kept. An asynchronous entry must
         // capture by value instead. The auto parameters take whatever type the matching reader
         // yields.
         return with_arguments([&](auto id) { return set_active_tenant(s, std::move(id)); },
                               a.optional_text("tenantId"));
       }}},
      {"list_tenants", {[](AdminState& s, const Arguments&) { return list_tenants(s); }}},
      {"create_tenant", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto name, auto parent) { return create_tenant(s, std::move(name), std::move(parent)); },
                               a.text("name"), a.optional_text("parentId"));
       }}},
      {"update_tenant", {[](AdminState& s, const Arguments& a) {
         // The order of the readers must match the order of the body's parameters, and it also
         // decides the error: if both tenantId and active fail to read, the answer is the one for
         // tenantId.
         return with_arguments(
             [&](auto id, auto name, auto active) { return update_tenant(s, std::move(id), std::move(name), active); },
             a.text("tenantId"), a.optional_text("name"), a.optional_boolean("active"));
       }}},
      {"delete_tenant", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto id) { return delete_tenant(s, std::move(id)); }, a.text("tenantId"));
       }}},
      {"tenant_domains", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto id) { return tenant_domains(s, std::move(id)); }, a.text("tenantId"));
       }}},
      {"set_tenant_domains", {[](AdminState& s, const Arguments& a) {
         return with_arguments(
             [&](auto id, auto domains) { return set_tenant_domains(s, std::move(id), std::move(domains)); },
             a.text("tenantId"), a.texts("domains"));
       }}},
      {"claim_domain", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto id, auto domain) { return claim_domain(s, std::move(id), std::move(domain)); },
                               a.text("tenantId"), a.text("domain"));
       }}},
      {"set_recovery_admin", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto id, auto user) { return set_recovery_admin(s, std::move(id), std::move(user)); },
                               a.text("tenantId"), a.optional_text("userId"));
       }}},
      {"set_sso_only_login", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto id, bool enabled) { return set_sso_only_login(s, std::move(id), enabled); },
                               a.text("tenantId"), a.boolean("enabled"));
       }}},

      // Users, devices and recovery codes.
      {"list_users", {[](AdminState& s, const Arguments&) { return list_users(s); }}},
      {"set_user_role", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto id, auto role) { return set_user_role(s, std::move(id), std::move(role)); },
                               a.text("userId"), a.text("role"));
       }}},
      {"set_user_permissions", {[](AdminState& s, const Arguments& a) {
         return with_arguments(
             [&](auto id, auto permissions) { return set_user_permissions(s, std::move(id), std::move(permissions)); },
             a.text("userId"), a.value("permissions"));
       }}},
      {"set_user_active", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto id, bool active) { return set_user_active(s, std::move(id), active); },
                               a.text("userId"), a.boolean("active"));
       }}},
      {"move_user", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto id, auto target) { return move_user(s, std::move(id), std::move(target)); },
                               a.text("userId"), a.text("targetTenantId"));
       }}},
      {"list_user_devices", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto id) { return list_user_devices(s, std::move(id)); }, a.text("userId"));
       }}},
      {"approve_user_device", {[](AdminState& s, const Arguments& a) {
         return with_arguments(
             [&](auto user, auto device) { return approve_user_device(s, std::move(user), std::move(device)); },
             a.text("userId"), a.text("deviceId"));
       }}},
      {"issue_recovery_code", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto id) { return issue_recovery_code(s, std::move(id)); }, a.text("userId"));
       }}},

      // Groups.
      {"list_groups", {[](AdminState& s, const Arguments&) { return list_groups(s); }}},
      {"create_group", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto name) { return create_group(s, std::move(name)); }, a.text("name"));
       }}},
      {"delete_group", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto id) { return delete_group(s, std::move(id)); }, a.text("groupId"));
       }}},
      {"set_group_member", {[](AdminState& s, const Arguments& a) {
         return with_arguments(
             [&](auto group, auto user, bool member) {
               return set_group_member(s, std::move(group), std::move(user), member);
             },
             a.text("groupId"), a.text("userId"), a.boolean("member"));
       }}},

      // Shared folders and members.
      {"list_shared_folders", {[](AdminState& s, const Arguments&) { return list_shared_folders(s); }}},
      {"keyed_folders", {[](AdminState& s, const Arguments&) { return keyed_folders(s); }}},
      {"create_shared_folder", {nullptr, [](const AdminState& s, const Arguments& a) {
         // Takes only the session handle, not the whole state. The handle is copied while the slot
         // behind it is not, so the new folder's key ends up in the slot that the handle points
         // to, and the captured copy is what the work dereferences later.
         return with_arguments(
             [slot = s.session](std::string name) -> Work {
               return BlockingWork(
                   [slot, name = std::move(name)]() mutable { return create_shared_folder(*slot, std::move(name)); });
             },
             a.text("name"));
       }}},
      {"delete_shared_folder", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto id) { return delete_shared_folder(s, std::move(id)); }, a.text("folderId"));
       }}},
      {"set_member", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto id, auto grant) { return set_member(s, std::move(id), std::move(grant)); },
                               a.text("folderId"), a.member_grant("grant"));
       }}},
      {"remove_member", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto id, auto user) { return remove_member(s, std::move(id), std::move(user)); },
                               a.text("folderId"), a.text("userId"));
       }}},

      // Identity, policies and activity.
      {"get_sso_config", {[](AdminState& s, const Arguments&) { return get_sso_config(s); }}},
      {"set_sso_config", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto config) { return set_sso_config(s, std::move(config)); },
                               a.secret_value("config"));
       }}},
      {"test_sso_config", {[](AdminState& s, const Arguments&) { return test_sso_config(s); }}},
      {"list_scim_tokens", {[](AdminState& s, const Arguments&) { return list_scim_tokens(s); }}},
      {"create_scim_token", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto name) { return create_scim_token(s, std::move(name)); }, a.text("name"));
       }}},
      {"delete_scim_token", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto id) { return delete_scim_token(s, std::move(id)); }, a.text("tokenId"));
       }}},
      {"get_policies", {[](AdminState& s, const Arguments&) { return get_policies(s); }}},
      {"set_policies", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto policies) { return set_policies(s, std::move(policies)); },
                               a.value("policies"));
       }}},
      {"list_audit", {[](AdminState& s, const Arguments& a) {
         return with_arguments([&](auto query) { return list_audit(s, std::move(query)); }, a.text("query"));
       }}},
  };
  return table;
}

// A fault inside a synchronous body must not unwind into the shell's
// callback; the call is answered with it instead.
Answer run_guarded(SyncCommand command, AdminState& state, std::string_view name, const json& args) {
  // The Arguments object is built inside the try as well, so a throw while the arguments are read
  // is answered in the same way as one from the command function.
  try {
    return command(state, Arguments(name, args));
  } catch (const std::exception& error) {
    // If list_users throws an exception whose text is "bad value", the answer is "command
    // list_users failed: bad value".
    return std::unexpected("command " + std::string(name) + " failed: " + error.what());
  } catch (...) {
    // A thrown object that is not a std::exception offers no text, so the answer ends after
    // "failed".
    return std::unexpected("command " + std::string(name) + " failed");
  }
}

}  // namespace

bool dispatch(AdminState& state, std::string_view name, const json& args, Reply reply) {
  const auto& table = command_table();
  const auto found = table.find(name);
  // Here reply is dropped uncalled, which leaves the answer for an unknown name to the caller;
  // calling it as well would answer the call twice.
  if (found == table.end()) return false;
  const Command& command = found->second;
  if (command.sync != nullptr) {
    // The guard covers the command but not reply. A throw from reply is thus not taken for a
    // failed command, which would lead to a second answer for the same call.
    reply(run_guarded(command.sync, state, name, args));
    return true;
  }
  // The argument object is copied (the call's own goes away when this
  // returns) into a tree that wipes itself: it may hold a master password.
  run_async_command(
      [async = command.async, state = state, name = found->first,
       args = std::make_shared<const core::SecretJson>(core::SecretJson(args))]() {
        // The closure's shared pointer keeps the argument tree alive while the entry reads from
        // it. The captured name is the table's own key and not the parameter, whose text belongs
        // to the call and may be gone by now.
        return async(state, Arguments(name, args->get()));
      },
      std::move(reply));
  // True means that the command was taken, not that it succeeded or has finished. Argument errors
  // of an asynchronous command also arrive through reply.
  return true;
}

}  // namespace zuvavir::desktop
