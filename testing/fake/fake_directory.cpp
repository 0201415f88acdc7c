/*
 * Answers the admin HTTP API for tests from in-memory lists of tenants, users, groups, folders,
 * tokens and audit events. The constructor registers one handler that locks the state and calls
 * handle, which checks the bearer token and tenant scope, then picks a route method by the first
 * path segment. Routes that change something validate the body, update the lists, copy what the
 * accounts must show into FakeAccounts and record an event. Seeding and reading methods lock the
 * same mutex; accounts and tenants must exist before add_user, and users before groups or folders
 * name them.
 */
#include "fake/fake_directory.hpp"

#include "fake/url_decoding.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace zuvavir::testing {

using nlohmann::json;

// Gives UTC text with milliseconds in a fixed-width layout, most significant part first, so
// comparing two results as text also orders them by time. audit_route relies on this for sorting
// and for its "before" filter.
std::string fake_timestamp(std::int64_t seconds_ago) {
  const auto now = std::chrono::system_clock::now() - std::chrono::seconds(seconds_ago);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // The count is split into whole seconds for gmtime_r and a remainder for the fraction: 1500 ms
  // becomes second 1 and ".500Z".
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis % 1000));
  return text;
}

namespace {

// The role names the role route accepts. Apart from "user", every one of them counts as an
// administrator wherever this code tests a role.
const std::set<std::string> kUserRoles = {"root_admin", "tenant_admin", "admin", "user"};
const std::set<std::string> kMemberRoles = {"read", "write", "manager"};

json default_policies() {
  return {{"minMasterPasswordLength", 12},
          {"generatorMinLength", 16},
          {"maxAutoLockMinutes", 0},
          {"sharedFolderCreation", "admins"}};
}

std::string lower(std::string text) {
  // The cast to unsigned char matters for bytes above 127: tolower is undefined for negative
  // values other than EOF, which a plain char may hold.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  // Both ends are inclusive, hence the + 1: in " ab " the first kept index is 1 and the last is 2,
  // a length of 2. Blank text has already returned, so both searches succeed here.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Splits before decoding, so a slash produced by decoding stays inside its segment. There is
// always at least one segment, even for empty input, which is why handle may read s[0].
// "users/user-1/role" gives three segments; a trailing slash adds an empty last one.
std::vector<std::string> split_path(const std::string& rest) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const auto slash = rest.find('/', start);
    segments.push_back(percent_decode(rest.substr(start, slash - start), false));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return segments;
}

std::string hex_token(const char* prefix, std::size_t bytes) {
  const Bytes random = fake_random(bytes);
  // sodium_bin2hex writes a closing NUL as well, so the buffer is one longer than the digits and
  // the extra character is dropped below. For 24 bytes that is 49 characters, cut back to 48.
  std::string hex(random.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
  hex.pop_back();
  return prefix + hex;
}

Answer error(int status, const std::string& text) { return Answer::json(status, {{"error", text}}); }
Answer bad(const std::string& text) { return error(400, text); }
Answer missing(const std::string& what) { return error(404, what + " not found"); }
Answer done() { return Answer::empty(204); }

// A Base64 text decoding to exactly `size` bytes.
bool is_key_text(const json& value, std::size_t size) {
  // The type test comes first because get<std::string> throws on any other json type. A missing
  // field passed in as null therefore yields false, not an exception.
  return value.is_string() && !value.get<std::string>().empty() && unb64(value.get<std::string>()).size() == size;
}

// The rows of `items` that belong to the tenant, in their order.
template <typename T, typename ToJson>
Answer list_in(const std::vector<T>& items, const std::string& scope, ToJson to_json) {
  json rows = json::array();
  for (const auto& item : items) {
    if (item.tenant_id == scope) rows.push_back(to_json(item));
  }
  return Answer::json(200, rows);
}

// The trimmed "name" of a body, none when it is missing, not text or blank.
std::optional<std::string> name_of(const json& body) {
  // A result also proves to the caller that the body is an object, so later calls such as
  // body.value cannot throw for lack of one.
  if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) return std::nullopt;
  std::string name = trim(body["name"].get<std::string>());
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

// Holds all the data and the route logic. None of its methods lock: the caller must already hold
// the mutex, as the registered handler and the public methods do. Since the mutex is not
// recursive, calling a locking FakeDirectory method from in here would deadlock.
struct FakeDirectory::State {
  // An empty parent_id marks a root tenant and an empty recovery_admin_id means none is set;
  // tenant_json turns both into null. Tenants refer to each other by id, not by pointer, because
  // the vector moves its items as it grows.
  struct Tenant {
    std::string id, name, parent_id, kind;
    std::vector<std::string> domains;
    bool active = true, sso_only = false;
    std::string recovery_admin_id;
    json sso = {{"enabled", false}, {"provider", "entra"}, {"issuer", ""}, {"clientId", ""}, {"enforce", false}};
    // Stores only the fact that a client secret was given. sso_json reports it as clientSecretSet
    // and the sso-config test route counts the secret as missing while it is false.
    bool sso_secret_set = false;
    json policies = default_policies();
  };
  // The id and email come from the account of the same person in FakeAccounts. The directory looks
  // that account up by email whenever it needs keys, devices or escrows.
  struct User {
    std::string id, email, tenant_id, role;
    bool active = true;
    json permissions;
  };
  struct Group {
    std::string id, tenant_id, name;
    std::vector<std::string> members;
  };
  // sealed_key is the Base64 text of the folder key sealed for this member. It reaches the
  // member's account through mirror_membership, while folder_json leaves it out of the
  // administrator's listing.
  struct Member {
    std::string user_id, role, sealed_key;
  };
  struct Folder {
    std::string id, tenant_id, name, updated_at;
    std::uint64_t item_count = 0;
    std::vector<Member> members;
  };
  struct ScimToken {
    std::string id, tenant_id, name, created_at;
    std::optional<std::string> last_used_at;
  };
  // seq is kept beside the row to break ties: several events can carry the same createdAt, and a
  // seeded one can carry an older time than those recorded before it.
  struct Event {
    std::uint64_t seq;
    std::string tenant_id;
    json row;
  };

  // Held by reference, so the FakeAccounts object must outlive this state.
  FakeAccounts& accounts;
  std::string base_url;
  mutable std::mutex mutex;
  std::vector<Tenant> tenants;
  std::vector<User> users;
  std::vector<Group> groups;
  std::vector<Folder> folders;
  std::vector<ScimToken> scim_tokens;
  std::vector<Event> events;
  std::map<std::string, std::string> device_names;
  // The decoded sealed vault keys by device id, stored by approve_device and read back through
  // approved_device_key.
  std::map<std::string, Bytes> device_keys;
  // The latest recovery data by user id. Issuing a new one for the same user replaces the old
  // entry.
  std::map<std::string, json> recoveries;
  std::uint64_t next = 1;

  State(FakeAccounts& a, std::string url) : accounts(a), base_url(std::move(url)) {}

  // One counter serves every prefix and the event numbers too, so ids are unique but have gaps per
  // kind: in a fresh state a folder created over HTTP becomes "folder-1", its event "evt-2" and
  // the next group "group-3".
  std::string new_id(const std::string& prefix) { return prefix + "-" + std::to_string(next++); }

  template <typename T>
  static T* find(std::vector<T>& items, const std::string& id) {
    for (auto& item : items) {
      if (item.id == id) return &item;
    }
    return nullptr;
  }
  Tenant* tenant(const std::string& id) { return find(tenants, id); }
  User* user(const std::string& id) { return find(users, id); }
  User* user_by_email(const std::string& email) {
    // Both sides are lowered, so letter case in either the stored or the given address makes no
    // difference.
    for (auto& u : users) {
      if (lower(u.email) == lower(email)) return &u;
    }
    return nullptr;
  }

  // True when `id` is `ancestor` or lies below it.
  bool within(const std::string& id, const std::string& ancestor) {
    // Climbs from the tenant to its root. The climb ends because a parent must exist before its
    // child is created and is never changed afterwards, so no loop can form. An unknown id gives
    // null at once and the result is false.
    for (const Tenant* t = tenant(id); t != nullptr; t = t->parent_id.empty() ? nullptr : tenant(t->parent_id)) {
      if (t->id == ancestor) return true;
    }
    return false;
  }

  // Writes no entry to the accounts and checks no tenant: callers make sure that the id exists. An
  // empty created_at means now, while a given one is stored as it is, which lets tests backdate
  // rows.
  void record(const std::string& tenant_id, const FakeAuditOptions& row) {
    const std::uint64_t seq = next++;
    events.push_back({seq,
                      tenant_id,
                      {{"id", "evt-" + std::to_string(seq)},
                       {"createdAt", row.created_at.empty() ? fake_timestamp() : row.created_at},
                       {"actorEmail", row.actor_email},
                       {"action", row.action},
                       {"targetName", row.target_name},
                       {"detail", row.detail},
                       {"ip", row.ip}}});
  }

  // Keeps the account's own view ("/me", sign-in) in step with the directory.
  void mirror_user(const User& u) {
    accounts.update(u.email, [&](FakeAccount& account) {
      account.tenant_id = u.tenant_id;
      account.role = u.role;
      account.is_admin = u.role != "user";
    });
  }
  void mirror_membership(const Folder& folder, const Member& member) {
    const User* u = user(member.user_id);
    if (u == nullptr) return;
    accounts.update(u->email, [&](FakeAccount& account) {
      // Any old entry for this folder goes first, so a role change replaces it and the account
      // never gets the same folder twice through this path. The entry is rebuilt in full from the
      // folder and the member.
      std::erase_if(account.folders, [&](const FakeFolder& f) { return f.id == folder.id; });
      FakeFolder entry;
      entry.id = folder.id;
      entry.name = folder.name;
      entry.role = member.role;
      entry.wrapped_folder_key = member.sealed_key;
      account.folders.push_back(std::move(entry));
    });
  }
  void mirror_removal(const std::string& folder_id, const std::string& user_id) {
    const User* u = user(user_id);
    if (u == nullptr) return;
    accounts.update(u->email, [&](FakeAccount& account) {
      std::erase_if(account.folders, [&](const FakeFolder& f) { return f.id == folder_id; });
    });
  }

  json tenant_json(const Tenant& t) {
    std::size_t user_count = 0, folder_count = 0;
    // Adding a comparison counts the matches, since true adds 1 and false 0. Only direct users and
    // folders count, not those of sub-tenants.
    for (const auto& u : users) user_count += u.tenant_id == t.id;
    for (const auto& f : folders) folder_count += f.tenant_id == t.id;
    return {{"id", t.id},
            {"name", t.name},
            {"parentId", t.parent_id.empty() ? json(nullptr) : json(t.parent_id)},
            {"isRoot", t.parent_id.empty()},
            {"kind", t.kind},
            {"domains", t.domains},
            {"users", user_count},
            {"folders", folder_count},
            {"active", t.active},
            {"recoveryAdminId", t.recovery_admin_id.empty() ? json(nullptr) : json(t.recovery_admin_id)},
            {"ssoOnlyLogin", t.sso_only}};
  }

  // The tree below `top`, parents before children, depth counted from `top`.
  json tenant_tree(const std::string& top) {
    json rows = json::array();
    // A std::function because the lambda has to call itself by name. For a top tenant T with
    // children A and B, and A1 below A, the rows come out as T 0, A 1, A1 2, B 1; siblings keep
    // the order in which they were added.
    std::function<void(const Tenant&, int)> walk = [&](const Tenant& t, int depth) {
      json row = tenant_json(t);
      row["depth"] = depth;
      rows.push_back(std::move(row));
      for (const auto& child : tenants) {
        if (child.parent_id == t.id) walk(child, depth + 1);
      }
    };
    if (const Tenant* t = tenant(top)) walk(*t, 0);
    return rows;
  }

  json user_json(const User& u) {
    // The key and device figures come from the account, not from the directory. If no account is
    // found, the row says no keys, a null public key and 0 pending devices.
    const auto account = accounts.find(u.email);
    std::size_t pending = 0;
    bool has_keys = false;
    json public_key = nullptr;
    if (account) {
      for (const auto& device : account->devices) pending += !device.approved;
      has_keys = !account->public_key_b64.empty();
      if (has_keys) public_key = account->public_key_b64;
    }
    return {{"id", u.id},
            {"email", u.email},
            {"tenantId", u.tenant_id},
            {"role", u.role},
            {"active", u.active},
            {"isAdmin", u.role != "user"},
            {"hasKeys", has_keys},
            {"publicKey", public_key},
            {"permissions", u.permissions},
            {"pendingDevices", pending}};
  }

  json folder_json(const Folder& f) {
    json members = json::array();
    for (const auto& m : f.members) {
      // A member whose user is not in the directory is still listed, with an empty email.
      const User* u = user(m.user_id);
      members.push_back({{"userId", m.user_id}, {"email", u ? u->email : std::string()}, {"role", m.role}});
    }
    return {
        {"id", f.id}, {"name", f.name}, {"itemCount", f.item_count}, {"updatedAt", f.updated_at}, {"members", members}};
  }

  json sso_json(const Tenant& t) {
    // Works on a copy, so the derived fields added below never end up in the tenant's stored
    // configuration.
    json config = t.sso;
    config["clientSecretSet"] = t.sso_secret_set;
    config["domains"] = t.domains;
    config["redirectUri"] = base_url + "/api/v1/auth/sso/callback";
    config["scimBaseUrl"] = base_url + "/scim/v2/" + t.id;
    return config;
  }

  void event(const std::string& tenant_id, const std::string& actor, const std::string& action,
             const std::string& target, const std::string& detail = {}) {
    FakeAuditOptions row;
    row.actor_email = actor;
    row.action = action;
    row.target_name = target;
    row.detail = detail;
    record(tenant_id, row);
  }

  // Tenant changes show in the tenant's own log and in the administrator's.
  void tenant_event(const std::string& home, const std::string& tenant_id, const std::string& actor,
                    const std::string& action, const std::string& target, const std::string& detail = {}) {
    event(tenant_id, actor, action, target, detail);
    // Skipped when both are the same tenant, which would otherwise log the change twice. Renaming
    // a sub-tenant leaves two rows, renaming the administrator's own tenant one.
    if (tenant_id != home) event(home, actor, action, target, detail);
  }

  Answer handle(const RecordedRequest& request);
  Answer tenants_route(const FakeAccount& actor, const std::string& method, const std::vector<std::string>& s,
                       const json& body);
  Answer users_route(const FakeAccount& actor, const std::string& method, const std::vector<std::string>& s,
                     const json& body, const std::string& scope);
  Answer approve_device(const FakeAccount& actor, const std::string& device_id, const json& body);
  Answer groups_route(const FakeAccount& actor, const std::string& method, const std::vector<std::string>& s,
                      const json& body, const std::string& scope);
  Answer folders_route(const FakeAccount& actor, const std::string& method, const std::vector<std::string>& s,
                       const json& body, const std::string& scope);
  Answer identity_route(const FakeAccount& actor, const std::string& method, const std::vector<std::string>& s,
                        const json& body, const std::string& scope);
  Answer audit_route(const std::string& query, const std::string& scope);
};

// Checks run from identity to rights to scope, so a missing or unknown token gives 401, a caller
// without rights 403, and only then does the tenant or the path matter.
Answer FakeDirectory::State::handle(const RecordedRequest& request) {
  const auto authorization = request.header("Authorization");
  if (!authorization || !authorization->starts_with("Bearer ")) return error(401, "unauthorized");
  const auto actor = accounts.by_token(authorization->substr(7));
  if (!actor) return error(401, "unauthorized");
  const User* actor_user = user(actor->user_id);
  // The account flag and the directory entry must both allow it. This is also where suspending a
  // user takes effect on these routes, since active is kept only in the directory.
  if (!actor->is_admin || actor_user == nullptr || !actor_user->active || actor_user->role == "user") {
    return error(403, "administrator rights required");
  }
  const std::string home = actor_user->tenant_id;
  std::string scope = home;
  // The header lets an administrator act on a sub-tenant. An absent or empty one means their own
  // tenant. An unknown tenant gives 404, an existing one outside their tree 403.
  if (const auto header = request.header("X-Zuvavir-Tenant"); header && !header->empty()) scope = *header;
  if (tenant(scope) == nullptr) return missing("tenant");
  if (!within(scope, home)) return error(403, "that tenant is outside your organisation");

  // Must equal the prefix the constructor registers, because its length is cut from the path
  // without a comparison.
  const std::string prefix = "/api/v1/admin/";
  const auto s = split_path(request.path.substr(prefix.size()));
  const json body = request.json();
  const std::string& method = request.method;
  const std::string& area = s[0];
  if (area == "tenants") return tenants_route(*actor, method, s, body);
  // The only devices path served is devices/ID/approve with POST. The whole shape is tested here,
  // so that any other devices request falls through to the final 404.
  if (area == "users" || (area == "devices" && s.size() == 3 && s[2] == "approve" && method == "POST")) {
    if (area == "devices") return approve_device(*actor, s[1], body);
    return users_route(*actor, method, s, body, scope);
  }
  if (area == "groups") return groups_route(*actor, method, s, body, scope);
  if (area == "shared-folders") return folders_route(*actor, method, s, body, scope);
  if (area == "sso-config" || area == "scim-tokens" || area == "policies") {
    return identity_route(*actor, method, s, body, scope);
  }
  if (area == "audit" && s.size() == 1 && method == "GET") return audit_route(request.query, scope);
  return error(404, "not found");
}

// Works from the administrator's home tenant and ignores the scope header: every tenant named in
// the path or body must lie within home, and one outside is reported as not found.
Answer FakeDirectory::State::tenants_route(const FakeAccount& actor, const std::string& method,
                                           const std::vector<std::string>& s, const json& body) {
  const std::string home = user(actor.user_id)->tenant_id;
  if (s.size() == 1 && method == "GET") return Answer::json(200, tenant_tree(home));
  if (s.size() == 1 && method == "POST") {
    const auto given = name_of(body);
    if (!given) return bad("name required");
    const std::string& name = *given;
    std::string parent = home;
    // An absent or empty parentId puts the new tenant directly under the administrator's own; any
    // other type than text is refused.
    if (body.contains("parentId")) {
      if (!body["parentId"].is_string()) return bad("parentId must be text");
      if (!body["parentId"].get<std::string>().empty()) parent = body["parentId"].get<std::string>();
    }
    if (tenant(parent) == nullptr || !within(parent, home)) return missing("parent tenant");
    Tenant t;
    t.id = new_id("tenant");
    t.name = name;
    t.parent_id = parent;
    t.kind = "standard";
    tenants.push_back(t);
    // The parent is looked up again because push_back may have moved the vector's items. The event
    // goes to the parent's log, and to the administrator's own if that is another tenant.
    tenant_event(home, parent, actor.email, "tenant.create", name, "under " + tenant(parent)->name);
    return Answer::json(201, {{"id", t.id}, {"name", t.name}});
  }

  if (s.size() < 2) return error(404, "not found");
  Tenant* t = tenant(s[1]);
  if (t == nullptr || !within(t->id, home)) return missing("tenant");
  // True for a root tenant and for the administrator's own one, which may be any level of the
  // tree. Both are barred from being suspended or deleted, so administrators cannot remove the
  // ground they stand on.
  const bool top = t->parent_id.empty() || t->id == home;
  const std::string tail = s.size() > 2 ? s[2] : std::string();
  if (s.size() > 3) return error(404, "not found");

  if (tail.empty() && method == "PATCH") {
    // All fields are checked before the first is written, so a refused PATCH leaves the tenant
    // unchanged. Absent fields keep their values.
    if (!body.is_object()) return bad("invalid body");
    if (body.contains("name") && (!body["name"].is_string() || trim(body["name"].get<std::string>()).empty())) {
      return bad("name required");
    }
    if (body.contains("active") && !body["active"].is_boolean()) return bad("active must be true or false");
    if (body.contains("active") && !body["active"].get<bool>() && top) {
      return bad("your own top tenant cannot be suspended");
    }
    std::string detail;
    if (body.contains("name")) {
      // The old name has to be taken before it is overwritten; the event then shows the new name
      // as its target and the old one in its detail.
      detail = "renamed from " + t->name;
      t->name = trim(body["name"].get<std::string>());
    }
    std::string action = "tenant.update";
    if (body.contains("active")) {
      t->active = body["active"].get<bool>();
      // When both fields are sent, the single event carries the activate or suspend action and
      // still has the rename in its detail.
      action = t->active ? "tenant.activate" : "tenant.suspend";
    }
    tenant_event(home, t->id, actor.email, action, t->name, detail);
    return done();
  }
  if (tail.empty() && method == "DELETE") {
    if (top) return bad("your own top tenant cannot be deleted");
    // Generic over the list, since users, groups and folders all have a tenant_id. SCIM tokens are
    // not tested: they do not block the deletion and are removed along with the tenant.
    const auto holds = [&](const auto& items) {
      return std::any_of(items.begin(), items.end(), [&](const auto& item) { return item.tenant_id == t->id; });
    };
    const bool has_children =
        std::any_of(tenants.begin(), tenants.end(), [&](const Tenant& c) { return c.parent_id == t->id; });
    if (has_children || holds(users) || holds(groups) || holds(folders)) {
      return bad(
          "only an empty tenant can be deleted: move its users and remove its sub-tenants, groups and "
          "shared folders first");
    }
    // Copied because t points into the vector that is about to be erased from. The event is logged
    // with the parent, as the tenant itself no longer exists by then.
    const std::string parent = t->parent_id, name = t->name, id = t->id;
    std::erase_if(scim_tokens, [&](const ScimToken& token) { return token.tenant_id == id; });
    std::erase_if(tenants, [&](const Tenant& c) { return c.id == id; });
    tenant_event(home, parent, actor.email, "tenant.delete", name);
    return done();
  }
  if (tail == "domains" && method == "GET") return Answer::json(200, {{"domains", t->domains}});
  if (tail == "domains" && method == "PUT") {
    if (!body.is_object() || !body.contains("domains") || !body["domains"].is_array()) {
      return bad("domains must be a list of texts");
    }
    // The new list is built apart and only assigned once each entry has passed, so one bad domain
    // leaves the old list in place.
    std::vector<std::string> domains;
    for (const auto& entry : body["domains"]) {
      if (!entry.is_string()) return bad("domains must be a list of texts");
      std::string domain = lower(trim(entry.get<std::string>()));
      if (domain.starts_with("@")) domain.erase(0, 1);
      // Blank entries and repeats are skipped, not refused. From "@Acme.com", "acme.com " and "" a
      // single "acme.com" remains, because trimming, lowering and dropping the @ come first.
      if (domain.empty() || std::find(domains.begin(), domains.end(), domain) != domains.end()) continue;
      if (domain.find_first_of(" \t/@") != std::string::npos || domain.find('.') == std::string::npos) {
        return bad("not a domain: " + domain);
      }
      for (const auto& other : tenants) {
        // A domain belongs to at most one tenant. Every tenant is compared, also those outside the
        // administrator's tree; the tenant itself is left out, so it can send its present domains
        // again.
        if (other.id != t->id && std::find(other.domains.begin(), other.domains.end(), domain) != other.domains.end()) {
          return bad(domain + " already belongs to " + other.name);
        }
      }
      domains.push_back(domain);
    }
    t->domains = std::move(domains);
    std::string joined;
    for (const auto& d : t->domains) joined += (joined.empty() ? "" : ", ") + d;
    tenant_event(home, t->id, actor.email, "tenant.domains", t->name, joined.empty() ? "no domains" : joined);
    return done();
  }
  if (tail == "claim-domain" && method == "POST") {
    if (!body.is_object() || !body.contains("domain") || !body["domain"].is_string()) return bad("domain required");
    const std::string domain = lower(trim(body["domain"].get<std::string>()));
    if (std::find(t->domains.begin(), t->domains.end(), domain) == t->domains.end()) {
      return bad("only one of the tenant's own domains can be claimed");
    }
    std::size_t moved = 0;
    for (auto& u : users) {
      const Tenant* from = tenant(u.tenant_id);
      // Only users in tenants of kind "public" are moved. The "@" in front of the domain keeps
      // lookalikes out: with "acme.com", a user at "notacme.com" does not match.
      if (from != nullptr && from->kind == "public" && lower(u.email).ends_with("@" + domain)) {
        u.tenant_id = t->id;
        // The account has to follow at once, or it would still name the old tenant.
        mirror_user(u);
        ++moved;
      }
    }
    tenant_event(home, t->id, actor.email, "tenant.claim", t->name, std::to_string(moved) + " account(s) of " + domain);
    return Answer::json(200, {{"domain", domain}, {"moved", moved}});
  }
  if (tail == "sso-only" && method == "PUT") {
    if (!body.is_object() || !body.contains("enabled") || !body["enabled"].is_boolean()) {
      return bad("enabled must be true or false");
    }
    t->sso_only = body["enabled"].get<bool>();
    tenant_event(home, t->id, actor.email, "tenant.sso_only", t->name, t->sso_only ? "on" : "off");
    return done();
  }
  if (tail == "recovery-admin" && method == "PUT") {
    if (!body.is_object() || !body.contains("userId") || !body["userId"].is_string()) return bad("userId required");
    const std::string id = body["userId"].get<std::string>();
    std::string detail = "cleared";
    // An empty userId clears the recovery administrator. Anyone else must be in the
    // administrator's tree, hold a role other than "user" and have a public key in their account.
    if (!id.empty()) {
      const User* u = user(id);
      if (u == nullptr || !within(u->tenant_id, home)) return missing("user");
      const auto account = accounts.find(u->email);
      if (u->role == "user" || !account || account->public_key_b64.empty()) {
        return bad("the recovery administrator must be an administrator with a sharing key");
      }
      detail = u->email;
    }
    t->recovery_admin_id = id;
    tenant_event(home, t->id, actor.email, "tenant.recovery_admin", t->name, detail);
    return done();
  }
  return error(404, "not found");
}

Answer FakeDirectory::State::users_route(const FakeAccount& actor, const std::string& method,
                                         const std::vector<std::string>& s, const json& body,
                                         const std::string& scope) {
  // The list follows the scope tenant, whereas a single user below is looked up by id anywhere in
  // the administrator's tree, whatever the scope header says.
  if (s.size() == 1 && method == "GET") {
    return list_in(users, scope, [&](const auto& item) { return user_json(item); });
  }
  if (s.size() != 3) return error(404, "not found");
  const std::string home = user(actor.user_id)->tenant_id;
  User* u = user(s[1]);
  if (u == nullptr || !within(u->tenant_id, home)) return missing("user");
  const std::string& tail = s[2];

  if (tail == "role" && method == "PUT") {
    if (!body.is_object() || !body.contains("role") || !body["role"].is_string() ||
        !kUserRoles.contains(body["role"].get<std::string>())) {
      return bad("role must be one of root_admin, tenant_admin, admin, user");
    }
    u->role = body["role"].get<std::string>();
    mirror_user(*u);
    event(u->tenant_id, actor.email, "user.role", u->email, u->role);
    return done();
  }
  if (tail == "active" && method == "PUT") {
    if (!body.is_object() || !body.contains("active") || !body["active"].is_boolean()) {
      return bad("active must be true or false");
    }
    // Changes the directory entry only, with no mirror_user call, as the account copy has no part
    // that depends on it.
    u->active = body["active"].get<bool>();
    event(u->tenant_id, actor.email, u->active ? "user.activate" : "user.suspend", u->email);
    return done();
  }
  if (tail == "permissions" && method == "PUT") {
    if (!body.is_object()) return bad("permissions must be an object");
    // Replaces the whole object: a permission absent from the body is gone afterwards.
    u->permissions = body;
    event(u->tenant_id, actor.email, "user.permissions", u->email);
    return done();
  }
  if (tail == "move" && method == "POST") {
    if (!body.is_object() || !body.contains("targetTenantId") || !body["targetTenantId"].is_string()) {
      return bad("targetTenantId required");
    }
    const Tenant* target = tenant(body["targetTenantId"].get<std::string>());
    if (target == nullptr || !within(target->id, home)) return missing("target tenant");
    // Copied before the change so that the tenant being left still gets its event. A move between
    // two tenants logs one row in each, a move to the same tenant just one.
    const std::string from = u->tenant_id;
    u->tenant_id = target->id;
    mirror_user(*u);
    event(from, actor.email, "user.move", u->email, "to " + target->name);
    if (from != target->id) event(target->id, actor.email, "user.move", u->email, "to " + target->name);
    return done();
  }
  if (tail == "devices" && method == "GET") {
    json rows = json::array();
    if (const auto account = accounts.find(u->email)) {
      std::size_t n = 0;
      for (const auto& device : account->devices) {
        // Counts named devices too, so the fallback shows the position in the list: with a named
        // first device, an unnamed second one appears as "Device 2".
        ++n;
        const auto name = device_names.find(device.id);
        rows.push_back({{"id", device.id},
                        {"name", name != device_names.end() ? name->second : "Device " + std::to_string(n)},
                        {"approved", device.approved},
                        {"publicKey", b64(device.public_key)}});
      }
    }
    return Answer::json(200, rows);
  }
  if (tail == "escrow" && method == "GET") {
    const auto account = accounts.find(u->email);
    if (!account) return missing("escrow");
    // Escrows are looked up by the calling administrator's id, so each caller can fetch only the
    // copy made for them. No account and no escrow both give 404, with different texts.
    const auto escrow = account->escrows.find(actor.user_id);
    if (escrow == account->escrows.end()) return error(404, "this user's vault key is not escrowed to you");
    return Answer::json(200, {{"userId", u->id}, {"adminId", actor.user_id}, {"sealedVaultKey", b64(escrow->second)}});
  }
  if (tail == "recovery" && method == "POST") {
    // value with a null default makes a missing field fail its test without throwing. The json
    // library stores parsed whole numbers from 0 up as unsigned, so -1 and 2.5 are both refused.
    // The salt's type is tested before it is decoded.
    const bool kdf_ok = body.is_object() && body.contains("kdf") && body["kdf"].is_object() &&
                        body["kdf"].value("algorithm", json()) == "argon2id" &&
                        body["kdf"].value("memoryKiB", json()).is_number_unsigned() &&
                        body["kdf"].value("iterations", json()).is_number_unsigned() &&
                        body["kdf"].value("parallelism", json()).is_number_unsigned() &&
                        body["kdf"].value("salt", json()).is_string() &&
                        unb64(body["kdf"]["salt"].get<std::string>()).size() >= 8;
    if (!kdf_ok) return bad("kdf must name argon2id with memoryKiB, iterations, parallelism and a salt");
    if (!is_key_text(body.value("ticketHash", json()), 32)) return bad("ticketHash must be 32 bytes");
    if (!is_key_text(body.value("wrappedVaultKey", json()), 72)) return bad("wrappedVaultKey must be 72 bytes");
    recoveries[u->id] = {
        {"kdf", body["kdf"]}, {"ticketHash", body["ticketHash"]}, {"wrappedVaultKey", body["wrappedVaultKey"]}};
    event(u->tenant_id, actor.email, "user.recovery", u->email, "recovery code issued");
    return done();
  }
  return error(404, "not found");
}

Answer FakeDirectory::State::approve_device(const FakeAccount& actor, const std::string& device_id, const json& body) {
  const std::string home = user(actor.user_id)->tenant_id;
  // The path names only the device, so its owner is found by searching the accounts of users in
  // the administrator's tree. A device of somebody outside is reported as missing.
  for (const auto& u : users) {
    const auto account = accounts.find(u.email);
    if (!account || !within(u.tenant_id, home)) continue;
    for (const auto& device : account->devices) {
      if (device.id != device_id) continue;
      // The body is checked only once the device is found, so an unknown device gives 404 whatever
      // was sent. The object test comes first because value throws on anything else.
      if (!body.is_object() || !is_key_text(body.value("sealedVaultKey", json()), 80)) {
        return bad("sealedVaultKey must be an 80-byte sealed key");
      }
      device_keys[device_id] = unb64(body["sealedVaultKey"].get<std::string>());
      accounts.update(u.email, [&](FakeAccount& a) {
        // The flag is set inside update, on the account's own record; the device in the outer loop
        // is const. From then on the device no longer counts as pending in user_json.
        for (auto& d : a.devices) {
          if (d.id == device_id) d.approved = true;
        }
      });
      const auto name = device_names.find(device_id);
      event(u.tenant_id, actor.email, "device.approve", u.email, name != device_names.end() ? name->second : device_id);
      return done();
    }
  }
  return missing("device");
}

Answer FakeDirectory::State::groups_route(const FakeAccount& actor, const std::string& method,
                                          const std::vector<std::string>& s, const json& body,
                                          const std::string& scope) {
  if (s.size() == 1 && method == "GET") {
    return list_in(groups, scope, [](const Group& g) {
      return json{{"id", g.id}, {"name", g.name}, {"memberIds", g.members}};
    });
  }
  if (s.size() == 1 && method == "POST") {
    const auto name = name_of(body);
    if (!name) return bad("name required");
    Group g{new_id("group"), scope, *name, {}};
    groups.push_back(g);
    event(scope, actor.email, "group.create", g.name);
    return Answer::json(201, {{"id", g.id}, {"name", g.name}});
  }
  if (s.size() < 2) return error(404, "not found");
  Group* g = find(groups, s[1]);
  // A group of another tenant is treated as not found, even if it lies in the administrator's
  // tree; the scope header has to name its tenant.
  if (g == nullptr || g->tenant_id != scope) return missing("group");
  if (s.size() == 2 && method == "DELETE") {
    // The id is a copy because erase_if shifts items while it runs, so comparing with g->id would
    // read a group that has moved into that slot.
    const std::string name = g->name, id = g->id;
    std::erase_if(groups, [&](const Group& other) { return other.id == id; });
    event(scope, actor.email, "group.delete", name);
    return done();
  }
  if (s.size() == 4 && s[2] == "members" && (method == "PUT" || method == "DELETE")) {
    const User* u = user(s[3]);
    if (u == nullptr) return missing("user");
    auto& members = g->members;
    const bool present = std::find(members.begin(), members.end(), u->id) != members.end();
    if (method == "PUT" && !present) members.push_back(u->id);
    if (method == "DELETE") std::erase(members, u->id);
    // True only if the membership really changed: PUT on an absent user or DELETE on a present
    // one. Repeating either request answers 204 again but adds no event.
    if (present != (method == "PUT")) {
      event(scope, actor.email, method == "PUT" ? "group.member.add" : "group.member.remove", g->name, u->email);
    }
    return done();
  }
  return error(404, "not found");
}

Answer FakeDirectory::State::folders_route(const FakeAccount& actor, const std::string& method,
                                           const std::vector<std::string>& s, const json& body,
                                           const std::string& scope) {
  if (s.size() == 1 && method == "GET") {
    return list_in(folders, scope, [&](const auto& item) { return folder_json(item); });
  }
  if (s.size() == 1 && method == "POST") {
    const auto name = name_of(body);
    if (!name) return bad("name required");
    // The folder starts with its creator as the first manager, so the creator's sealed key is
    // required. name_of has already ruled out a body that is not an object.
    if (!is_key_text(body.value("wrappedFolderKey", json()), 80)) {
      return bad("wrappedFolderKey must be an 80-byte sealed key");
    }
    Folder f{new_id("folder"), scope, *name, fake_timestamp(), 0, {}};
    f.members.push_back({actor.user_id, "manager", body["wrappedFolderKey"].get<std::string>()});
    folders.push_back(f);
    // Puts the folder into the creator's account as well; without it the directory would list a
    // member whose account lacks the folder and its key.
    mirror_membership(f, f.members.front());
    event(scope, actor.email, "folder.create", f.name);
    return Answer::json(201, {{"id", f.id}, {"name", f.name}});
  }
  if (s.size() < 2) return error(404, "not found");
  Folder* f = find(folders, s[1]);
  if (f == nullptr || f->tenant_id != scope) return missing("shared folder");
  if (s.size() == 2 && method == "DELETE") {
    // Done while the member list still exists, as the erase below destroys it and the accounts
    // would keep a folder that is gone.
    for (const auto& m : f->members) mirror_removal(f->id, m.user_id);
    const std::string name = f->name, id = f->id;
    std::erase_if(folders, [&](const Folder& other) { return other.id == id; });
    event(scope, actor.email, "folder.delete", name);
    return done();
  }
  if (s.size() != 4 || s[2] != "members") return error(404, "not found");
  const User* u = user(s[3]);
  if (u == nullptr) return missing("user");
  auto member = std::find_if(f->members.begin(), f->members.end(), [&](const Member& m) { return m.user_id == u->id; });
  if (method == "PUT") {
    if (!body.is_object() || !body.contains("role") || !body["role"].is_string() ||
        !kMemberRoles.contains(body["role"].get<std::string>())) {
      return bad("role must be one of read, write, manager");
    }
    // Existing members may have their role changed without a key and keep the one they have. A new
    // member has none yet, so the key is then required.
    const bool has_key = body.contains("wrappedFolderKey");
    if (has_key && !is_key_text(body["wrappedFolderKey"], 80)) {
      return bad("wrappedFolderKey must be an 80-byte sealed key");
    }
    if (member == f->members.end() && !has_key) {
      return bad("a new member needs the folder key sealed to their sharing key");
    }
    // Noted before the insertion, which makes the member present and would hide which of the two
    // events to log.
    const bool added = member == f->members.end();
    if (added) {
      f->members.push_back({u->id, "", ""});
      // push_back may move the items and invalidates the old end iterator, so it is taken anew to
      // point at the entry just added.
      member = std::prev(f->members.end());
    }
    member->role = body["role"].get<std::string>();
    if (has_key) member->sealed_key = body["wrappedFolderKey"].get<std::string>();
    f->updated_at = fake_timestamp();
    mirror_membership(*f, *member);
    event(scope, actor.email, added ? "folder.member.add" : "folder.member.role", f->name,
          u->email + " as " + member->role);
    return done();
  }
  if (method == "DELETE") {
    if (member == f->members.end()) return missing("member");
    // The iterator is unusable after this, so the lines below use u, which points into the users
    // list and is untouched by the erase.
    f->members.erase(member);
    f->updated_at = fake_timestamp();
    mirror_removal(f->id, u->id);
    event(scope, actor.email, "folder.member.remove", f->name, u->email);
    return done();
  }
  return error(404, "not found");
}

Answer FakeDirectory::State::identity_route(const FakeAccount& actor, const std::string& method,
                                            const std::vector<std::string>& s, const json& body,
                                            const std::string& scope) {
  // Dereferenced without a test because handle has already turned away scopes that name no tenant.
  Tenant& t = *tenant(scope);
  const std::string& area = s[0];
  if (area == "sso-config" && s.size() == 1 && method == "GET") return Answer::json(200, sso_json(t));
  if (area == "sso-config" && s.size() == 1 && method == "PUT") {
    if (!body.is_object()) return bad("the configuration must be an object");
    // Flags, texts and provider are all checked before anything is stored, so a refused request
    // changes nothing. Keys absent from the body keep their stored values.
    for (const char* flag : {"enabled", "enforce"}) {
      if (body.contains(flag) && !body[flag].is_boolean()) return bad(std::string(flag) + " must be true or false");
    }
    for (const char* text : {"provider", "issuer", "clientId", "clientSecret"}) {
      if (body.contains(text) && !body[text].is_string()) return bad(std::string(text) + " must be text");
    }
    if (body.contains("provider") && body["provider"] != "entra" && body["provider"] != "okta") {
      return bad("provider must be entra or okta");
    }
    for (const char* key : {"enabled", "provider", "issuer", "clientId", "enforce"}) {
      if (body.contains(key)) t.sso[key] = body[key];
    }
    // The secret is only ever needed by a real identity provider exchange: keep nothing of it.
    if (body.contains("clientSecret") && !body["clientSecret"].get<std::string>().empty()) t.sso_secret_set = true;
    // Reports the state after the merge, so a request that sends only an issuer still logs whether
    // sign-on is enabled.
    event(scope, actor.email, "sso.update", t.name, t.sso.value("enabled", false) ? "enabled" : "disabled");
    return done();
  }
  if (area == "sso-config" && s.size() == 2 && s[1] == "test" && method == "POST") {
    const std::string issuer = t.sso.value("issuer", "");
    // Collects every gap in one text, with a comma only after an earlier entry: with the client ID
    // set and the rest absent it reads "missing: issuer URL, client secret". The status is 200
    // either way; "ok" carries the result.
    std::string missing_fields;
    if (issuer.empty()) missing_fields += "issuer URL";
    if (t.sso.value("clientId", "").empty()) missing_fields += missing_fields.empty() ? "client ID" : ", client ID";
    if (!t.sso_secret_set) missing_fields += missing_fields.empty() ? "client secret" : ", client secret";
    if (!missing_fields.empty()) {
      return Answer::json(
          200, {{"ok", false}, {"authorizationEndpoint", nullptr}, {"detail", "missing: " + missing_fields}});
    }
    // Trailing slashes are removed from a copy, so an issuer ending in "//" still gives a single
    // slash before "authorize" and the stored issuer stays as entered.
    std::string endpoint = issuer;
    while (endpoint.ends_with("/")) endpoint.pop_back();
    return Answer::json(200, {{"ok", true},
                              {"authorizationEndpoint", endpoint + "/authorize"},
                              {"detail", "settings complete; the demo server does not contact the identity provider"}});
  }
  if (area == "scim-tokens" && s.size() == 1 && method == "GET") {
    return list_in(scim_tokens, scope, [](const ScimToken& token) {
      return json{{"id", token.id},
                  {"name", token.name},
                  {"createdAt", token.created_at},
                  {"lastUsedAt", token.last_used_at ? json(*token.last_used_at) : json(nullptr)}};
    });
  }
  if (area == "scim-tokens" && s.size() == 1 && method == "POST") {
    const auto name = name_of(body);
    if (!name) return bad("name required");
    ScimToken token{new_id("scim"), scope, *name, fake_timestamp(), std::nullopt};
    scim_tokens.push_back(token);
    event(scope, actor.email, "scim.token.create", token.name);
    // The secret leaves the server this once and is not kept.
    return Answer::json(201, {{"id", token.id},
                              {"name", token.name},
                              {"createdAt", token.created_at},
                              {"lastUsedAt", nullptr},
                              {"token", hex_token("zvscim_", 24)}});
  }
  if (area == "scim-tokens" && s.size() == 2 && method == "DELETE") {
    ScimToken* token = find(scim_tokens, s[1]);
    // Tokens of another tenant are reported as not found, so an id alone is not enough to delete
    // one outside the scope.
    if (token == nullptr || token->tenant_id != scope) return missing("token");
    const std::string name = token->name, id = token->id;
    std::erase_if(scim_tokens, [&](const ScimToken& other) { return other.id == id; });
    event(scope, actor.email, "scim.token.delete", name);
    return done();
  }
  if (area == "policies" && s.size() == 1 && method == "GET") return Answer::json(200, t.policies);
  if (area == "policies" && s.size() == 1 && method == "PUT") {
    if (!body.is_object()) return bad("policies must be an object");
    // The body replaces the policies as a whole, with no merge into the defaults. Users directly
    // in this tenant get a copy in their accounts; those of sub-tenants do not.
    t.policies = body;
    for (const auto& u : users) {
      if (u.tenant_id == scope) accounts.update(u.email, [&](FakeAccount& a) { a.policies = body; });
    }
    event(scope, actor.email, "policy.update", t.name);
    return done();
  }
  return error(404, "not found");
}

Answer FakeDirectory::State::audit_route(const std::string& query, const std::string& scope) {
  const auto params = parse_query(query);
  std::size_t limit = 100;
  if (const auto it = params.find("limit"); it != params.end()) {
    const std::string& text = it->second;
    // The length limit comes before the conversion, so stoul never sees a number too large for it,
    // and the digit test rules out signs and spaces. "1000" passes, "0", "1001" and "00100" do
    // not.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(text) < 1 || std::stoul(text) > 1000) {
      return bad("limit must be a whole number from 1 to 1000");
    }
    limit = std::stoul(text);
  }
  const auto action = params.find("action");
  const auto before = params.find("before");
  // Pointers avoid copying rows that the limit may drop. They stay valid because the lock is held
  // and this method adds no events.
  std::vector<const Event*> picked;
  for (const auto& event : events) {
    if (event.tenant_id != scope) continue;
    if (action != params.end() && !action->second.empty() && event.row["action"] != action->second) continue;
    // A strict text comparison, so a row at exactly the given time is left out. An empty value
    // counts as no filter, like an absent one.
    if (before != params.end() && !before->second.empty() &&
        !(event.row["createdAt"].get<std::string>() < before->second)) {
      continue;
    }
    picked.push_back(&event);
  }
  // Newest first. At equal times the higher seq wins, so events recorded within one millisecond
  // still come out in a fixed order, the latest on top.
  std::sort(picked.begin(), picked.end(), [](const Event* a, const Event* b) {
    const auto& ta = a->row["createdAt"].get_ref<const std::string&>();
    const auto& tb = b->row["createdAt"].get_ref<const std::string&>();
    return ta != tb ? ta > tb : a->seq > b->seq;
  });
  json rows = json::array();
  // The limit applies after sorting, so it keeps the newest rows that passed the filters.
  for (std::size_t i = 0; i < picked.size() && i < limit; ++i) rows.push_back(picked[i]->row);
  return Answer::json(200, rows);
}

FakeDirectory::FakeDirectory(FakeVaultServer& server, FakeAccounts& accounts)
    : state_(std::make_shared<State>(accounts, server.base_url())) {
  // The handler holds only a weak reference, so destroying the FakeDirectory ends the state and
  // later requests get 503. Locking it gives a reference that keeps the state alive until the
  // answer is built.
  std::weak_ptr<State> weak = state_;
  server.handle("*", "/api/v1/admin/", [weak](const RecordedRequest& request) {
    auto state = weak.lock();
    if (!state) return Answer::empty(503);
    // Covers the whole request, so requests and test calls see each other's changes complete or
    // not at all.
    std::lock_guard lock(state->mutex);
    try {
      return state->handle(request);
    } catch (const std::exception&) {
      return error(500, "internal error");  // a fake fault must not take the server down
    }
  });
}

FakeDirectory::~FakeDirectory() = default;

std::string FakeDirectory::add_tenant(const FakeTenantOptions& options) {
  std::lock_guard lock(state_->mutex);
  // Requiring the parent first means tenants must be added from the top down, and this keeps every
  // chain of parents finite. None of the seeding methods from here on records an event, apart from
  // add_audit.
  if (options.parent_id && state_->tenant(*options.parent_id) == nullptr) {
    throw std::runtime_error("no such parent tenant: " + *options.parent_id);
  }
  State::Tenant t;
  t.id = state_->new_id("tenant");
  t.name = options.name;
  t.parent_id = options.parent_id.value_or("");
  t.kind = options.kind;
  t.domains = options.domains;
  t.active = options.active;
  t.sso_only = options.sso_only_login;
  state_->tenants.push_back(t);
  return t.id;
}

void FakeDirectory::add_user(const std::string& email, const std::string& tenant_id, const std::string& role,
                             bool active, nlohmann::json permissions) {
  std::lock_guard lock(state_->mutex);
  const auto account = state_->accounts.find(email);
  if (!account) throw std::runtime_error("no such account: " + email);
  if (state_->tenant(tenant_id) == nullptr) throw std::runtime_error("no such tenant: " + tenant_id);
  // The id and email are taken from the account, so that tokens resolved by FakeAccounts lead to
  // this entry. mirror_user then overwrites the account's tenant, role and admin flag with the
  // values given here.
  State::User u{account->user_id, account->email, tenant_id, role, active, std::move(permissions)};
  state_->users.push_back(u);
  state_->mirror_user(u);
}

void FakeDirectory::name_device(const std::string& device_id, const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->device_names[device_id] = name;
}

void FakeDirectory::set_recovery_admin(const std::string& tenant_id, const std::string& user_id) {
  std::lock_guard lock(state_->mutex);
  auto* t = state_->tenant(tenant_id);
  // Checks only that both exist. The conditions of the HTTP route, an administrator role and a
  // public key, are not applied here.
  if (t == nullptr || state_->user(user_id) == nullptr) throw std::runtime_error("no such tenant or user");
  t->recovery_admin_id = user_id;
}

std::string FakeDirectory::add_group(const std::string& tenant_id, const std::string& name,
                                     const std::vector<std::string>& member_ids) {
  std::lock_guard lock(state_->mutex);
  if (state_->tenant(tenant_id) == nullptr) throw std::runtime_error("no such tenant: " + tenant_id);
  // All members are checked before an id is drawn, so a failure leaves the counter and the list
  // untouched.
  for (const auto& id : member_ids) {
    if (state_->user(id) == nullptr) throw std::runtime_error("no such user: " + id);
  }
  State::Group g{state_->new_id("group"), tenant_id, name, member_ids};
  state_->groups.push_back(g);
  return g.id;
}

std::string FakeDirectory::add_shared_folder(const std::string& tenant_id, const std::string& name,
                                             const std::vector<std::pair<std::string, std::string>>& members,
                                             std::uint64_t item_count, const std::string& updated_at) {
  std::lock_guard lock(state_->mutex);
  if (state_->tenant(tenant_id) == nullptr) throw std::runtime_error("no such tenant: " + tenant_id);
  State::Folder f{
      state_->new_id("folder"), tenant_id, name, updated_at.empty() ? fake_timestamp() : updated_at, item_count, {}};
  // One key is made for the folder and sealed separately to each member's public key. The plain
  // key is wiped once the last copy is sealed.
  Bytes folder_key = fake_random(32);
  for (const auto& [user_id, role] : members) {
    const auto* u = state_->user(user_id);
    const auto account = u ? state_->accounts.find(u->email) : std::nullopt;
    // Thrown before the folder is stored or any account is changed, so a bad member leaves no
    // half-built folder behind.
    if (!account || account->public_key.empty()) throw std::runtime_error("member without a key pair: " + user_id);
    f.members.push_back({user_id, role, b64(fake_seal(account->public_key, folder_key))});
  }
  sodium_memzero(folder_key.data(), folder_key.size());
  state_->folders.push_back(f);
  // Runs only after every member has been sealed, and gives each account its folder entry with its
  // own sealed key.
  for (const auto& m : f.members) state_->mirror_membership(f, m);
  return f.id;
}

void FakeDirectory::set_sso_config(const std::string& tenant_id, const nlohmann::json& config) {
  std::lock_guard lock(state_->mutex);
  auto* t = state_->tenant(tenant_id);
  if (t == nullptr) throw std::runtime_error("no such tenant: " + tenant_id);
  // Merges the same five keys as the HTTP route but without its checks of type and provider.
  for (const char* key : {"enabled", "provider", "issuer", "clientId", "enforce"}) {
    if (config.contains(key)) t->sso[key] = config[key];
  }
  // The key's presence alone sets the flag here; the value is neither read nor stored.
  if (config.contains("clientSecret")) t->sso_secret_set = true;
}

SsoOffers FakeDirectory::sso_offers() const {
  // The returned function may outlive the FakeDirectory and then offers nothing. It takes the
  // mutex itself, so it must not be called by code that already holds it.
  return [weak = std::weak_ptr<State>(state_)](const std::string& email) -> std::optional<SsoOffer> {
    const auto state = weak.lock();
    if (!state) return std::nullopt;
    std::lock_guard lock(state->mutex);
    const auto* u = state->user_by_email(email);
    const auto* t = u == nullptr ? nullptr : state->tenant(u->tenant_id);
    // Covers an unknown email and a tenant with sign-on switched off alike: neither gets an offer.
    // The tenant's current configuration is read on each call, so later changes count at once.
    if (t == nullptr || !t->sso.value("enabled", false)) return std::nullopt;
    return SsoOffer{t->sso.value("enforce", false), t->sso.value("provider", "")};
  };
}

std::string FakeDirectory::add_scim_token(const std::string& tenant_id, const std::string& name,
                                          const std::string& created_at, std::optional<std::string> last_used_at) {
  std::lock_guard lock(state_->mutex);
  if (state_->tenant(tenant_id) == nullptr) throw std::runtime_error("no such tenant: " + tenant_id);
  State::ScimToken token{state_->new_id("scim"), tenant_id, name, created_at, std::move(last_used_at)};
  state_->scim_tokens.push_back(token);
  return token.id;
}

void FakeDirectory::set_policies(const std::string& tenant_id, const nlohmann::json& policies) {
  std::lock_guard lock(state_->mutex);
  auto* t = state_->tenant(tenant_id);
  if (t == nullptr) throw std::runtime_error("no such tenant: " + tenant_id);
  // Replaces the tenant's policies as a whole and leaves the copies in the accounts as they are.
  t->policies = policies;
}

void FakeDirectory::add_audit(const std::string& tenant_id, const FakeAuditOptions& row) {
  std::lock_guard lock(state_->mutex);
  if (state_->tenant(tenant_id) == nullptr) throw std::runtime_error("no such tenant: " + tenant_id);
  state_->record(tenant_id, row);
}

std::vector<nlohmann::json> FakeDirectory::audit_rows(const std::string& tenant_id) const {
  std::lock_guard lock(state_->mutex);
  // Rows come back in the order they were recorded, unsorted and without a limit, unlike the
  // answer of the audit route.
  std::vector<json> rows;
  for (const auto& event : state_->events) {
    if (event.tenant_id == tenant_id) rows.push_back(event.row);
  }
  return rows;
}

std::optional<Bytes> FakeDirectory::approved_device_key(const std::string& device_id) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->device_keys.find(device_id);
  // None means that the device has not been approved through the HTTP route, the one place that
  // stores a key.
  if (it == state_->device_keys.end()) return std::nullopt;
  return it->second;
}

std::optional<nlohmann::json> FakeDirectory::recovery_of(const std::string& user_id) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->recoveries.find(user_id);
  // None until a recovery was issued for the user through the HTTP route; the result holds exactly
  // kdf, ticketHash and wrappedVaultKey as they were sent.
  if (it == state_->recoveries.end()) return std::nullopt;
  return it->second;
}

}  // namespace zuvavir::testing
