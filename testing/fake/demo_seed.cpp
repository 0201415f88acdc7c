/*
 * Fills a fake server's accounts and directory with one connected demo organisation, and gives
 * back what is needed to sign in to it. seed_demo makes the tenants first, then the administrator,
 * then the other people, because later steps refer to ids and emails that earlier ones produced.
 * Accounts hold keys, devices and escrows, while the directory holds users, groups, folders,
 * policies and the activity log; the two are joined by email and user id. DemoVault runs the
 * seeding while it is constructed and then passes the directory's single sign-on offers to the
 * accounts. The people come from two fixed tables, and code further down looks some of them up by
 * email, so an address changed in a table must be changed there too.
 */
#include "fake/demo_seed.hpp"

#include <array>
#include <map>

namespace zuvavir::testing {

using nlohmann::json;

namespace {

// All in seconds, the unit of the ages handed to fake_timestamp.
constexpr std::int64_t kMinute = 60, kHour = 3600, kDay = 86400;

// A row of the table below. The fields are filled by position, so a row that sets devices must
// also spell out keys and active.
struct DemoPerson {
  const char* email;
  const char* tenant;  // key into the tenant map below
  const char* role;
  // Without keys the account is made with no key pair and gets no escrow.
  bool keys = true;
  // Goes only to the directory's user entry; the account itself is made the same way either way.
  bool active = true;
  // How many devices the account is created with. They are named afterwards in seed_demo, by their
  // position.
  std::size_t devices = 0;
};

// Everyone but the administrator: they never sign in, so the lowest costs the
// console accepts and a throwaway password are enough; their keys are real all
// the same.
constexpr std::array<DemoPerson, 11> kPeople{{
    {"priya.nair@demo.example", "root", "admin"},
    {"jonas.berg@demo.example", "root", "user", true, true, 2},
    {"amara.okafor@demo.example", "root", "user", true, true, 1},
    {"lee.chen@demo.example", "root", "user", false},
    {"maria.rossi@demo.example", "root", "user", true, false},
    {"dev.lead@eng.demo.example", "eng", "tenant_admin"},
    {"ops@eng.demo.example", "eng", "user", true, true, 1},
    {"sam.taylor@sales.demo.example", "sales", "user"},
    {"alex.kim@sales.demo.example", "public", "user"},
    {"robin@mail.example", "public", "user", false},
    {"pat.ridley@family.example", "family", "user"},
}};

// Everyone but the administrator: they never sign in, so the lowest costs the
// console accepts and one throwaway password and salt for them all (derived
// once) are enough; their keys are real all the same.
FakeAccountOptions person_options(const char* email, const char* role, bool keys, std::size_t devices,
                                  const json& policies) {
  // Static locals are set on the first call and kept for the life of the process, so each later
  // person, also in a second demo vault, shares the same password and salt.
  static const std::string password = b64(fake_random(18));
  static const Bytes salt = fake_random(16);
  FakeAccountOptions options;
  options.email = email;
  options.password = password;
  options.salt = salt;
  options.memory_kib = 16384;
  options.iterations = 2;
  options.parallelism = 1;
  // Each role other than "user" counts as administrator here, so both "admin" and "tenant_admin"
  // do. The std::string is needed because comparing two const char* would compare addresses.
  options.is_admin = std::string(role) != "user";
  options.has_key_pair = keys;
  options.role = role;
  options.devices = devices;
  options.policies = policies;
  return options;
}

// The four rights of one permission area, in the order create, read, update, delete.
// full_area(false, true, true, false) lets someone read and update but neither create nor delete.
json full_area(bool create, bool read, bool update, bool remove) {
  return {{"create", create}, {"read", read}, {"update", update}, {"delete", remove}};
}

// Writes a long log for one tenant by repeating a dozen templates at evenly spaced times, then
// adds one recent event. The rows are only log entries: nothing they describe is carried out on
// the accounts or folders.
void seed_activity(FakeDirectory& directory, const std::string& tenant, const std::string& admin_email) {
  // An empty actor stands for the administrator, whose address is known only at run time.
  struct Template {
    const char* actor;
    const char* action;
    const char* target;
    const char* detail;
    const char* ip;
  };
  // The array size is written out and must be kept in step: too many rows do not compile, but too
  // few leave null pointers at the end, which the loop below would dereference.
  const std::array<Template, 12> templates{{
      {"jonas.berg@demo.example", "user.login", "jonas.berg@demo.example", "password", "203.0.113.24"},
      {"jonas.berg@demo.example", "vault.push", "jonas.berg@demo.example", "3 items", "203.0.113.24"},
      {"amara.okafor@demo.example", "secret.reveal", "Marketing accounts", "Social media login", "198.51.100.7"},
      {"amara.okafor@demo.example", "secret.copy", "Marketing accounts", "Newsletter service", "198.51.100.7"},
      {"priya.nair@demo.example", "user.login", "priya.nair@demo.example", "single sign-on", "192.0.2.55"},
      {"priya.nair@demo.example", "folder.push", "Infrastructure", "2 items", "192.0.2.55"},
      {"", "folder.member.add", "Infrastructure", "jonas.berg@demo.example as write", "127.0.0.1"},
      {"maria.rossi@demo.example", "user.login", "maria.rossi@demo.example", "password", "203.0.113.90"},
      {"", "user.suspend", "maria.rossi@demo.example", "", "127.0.0.1"},
      {"lee.chen@demo.example", "user.register", "lee.chen@demo.example", "", "198.51.100.31"},
      {"", "user.role", "priya.nair@demo.example", "admin", "127.0.0.1"},
      {"jonas.berg@demo.example", "secret.reveal", "Infrastructure", "Build server root", "203.0.113.24"},
  }};
  // More than one page of 100, oldest first, so loading older rows has something to show.
  constexpr std::size_t kRows = 160;
  for (std::size_t i = 0; i < kRows; ++i) {
    // Wraps around the templates: 160 rows are 13 full passes of 12 and then the first four again.
    const Template& t = templates[i % templates.size()];
    // Rows are 97 minutes apart. Row 0 is 160 * 97 = 15520 minutes old, nearly eleven days, and
    // row 159 is 97 minutes old, so no row lies in the future.
    const auto seconds_ago = static_cast<std::int64_t>(kRows - i) * 97 * kMinute;
    // The test on the first character picks out the empty actor and puts admin_email in its place.
    directory.add_audit(tenant, {.created_at = fake_timestamp(seconds_ago),
                                 .actor_email = *t.actor ? t.actor : admin_email,
                                 .action = t.action,
                                 .target_name = t.target,
                                 .detail = t.detail,
                                 .ip = t.ip});
  }
  // Five minutes old, so newer than the last template row at 97 minutes; added last, it keeps this
  // function's rows in oldest-first order.
  directory.add_audit(tenant, {.created_at = fake_timestamp(5 * kMinute),
                               .actor_email = "ops@eng.demo.example",
                               .action = "user.login",
                               .target_name = "ops@eng.demo.example",
                               .detail = "new device waiting for approval",
                               .ip = "198.51.100.12"});
}

// --- Activity of every kind the log's filter offers, and a few events of
// another tenant, so that each filter and a tenant switch show rows.
void seed_activity_of_every_kind(FakeDirectory& directory, const std::string& root, const std::string& eng,
                                 const std::string& admin_email) {
  // Unlike the templates above, each event carries its own age, and none carries an address.
  struct Event {
    std::int64_t seconds_ago;
    const char* actor;
    const char* action;
    const char* target;
    const char* detail;
  };
  // The c_str() pointers borrow from admin_email, which outlives this array; the events must not
  // be kept beyond the call.
  const std::array<Event, 6> root_events{{
      {26 * kHour, admin_email.c_str(), "folder.create", "Finance", ""},
      {25 * kHour, admin_email.c_str(), "folder.member.role", "Marketing accounts", "amara.okafor@demo.example as write"},
      {50 * kHour, admin_email.c_str(), "folder.member.remove", "Infrastructure", "lee.chen@demo.example"},
      {51 * kHour, admin_email.c_str(), "folder.delete", "Old projects", ""},
      {74 * kHour, admin_email.c_str(), "user.activate", "amara.okafor@demo.example", ""},
      {75 * kHour, admin_email.c_str(), "group.create", "Support", ""},
  }};
  for (const Event& e : root_events) {
    // The ip field is not named here, so it keeps the entry's default.
    directory.add_audit(root, {.created_at = fake_timestamp(e.seconds_ago),
                               .actor_email = e.actor,
                               .action = e.action,
                               .target_name = e.target,
                               .detail = e.detail});
  }
  const std::array<Event, 3> eng_events{{
      {40 * kMinute, "dev.lead@eng.demo.example", "user.login", "dev.lead@eng.demo.example", "password"},
      {3 * kHour, "ops@eng.demo.example", "folder.push", "Deploy keys", "1 item"},
      {2 * kDay, "dev.lead@eng.demo.example", "folder.member.add", "Deploy keys", "ops@eng.demo.example as write"},
  }};
  for (const Event& e : eng_events) {
    // These events go under the other tenant's id and share one address.
    directory.add_audit(eng, {.created_at = fake_timestamp(e.seconds_ago),
                              .actor_email = e.actor,
                              .action = e.action,
                              .target_name = e.target,
                              .detail = e.detail,
                              .ip = "198.51.100.12"});
  }
}
// --- end of the activity of every kind

// ---- Users tab: three pages of accounts in the main tenant, an administrator
// who has never signed in, delegated permissions on a plain user, and devices
// waiting for the recovery administrator, whose escrows are in place.
struct UsersTabPerson {
  const char* email;
  const char* role;
  bool keys = true;
  bool active = true;
  std::size_t waiting_devices = 0;
};

// These people are not in kPeople, so they appear neither in seed_demo's id map nor in
// demo_key_pairs.
constexpr std::array<UsersTabPerson, 18> kUsersTabPeople{{
    {"nina.patel@demo.example", "admin", false},
    {"omar.haddad@demo.example", "user"},
    {"grace.liu@demo.example", "user", true, true, 2},
    {"felix.wagner@demo.example", "user"},
    {"sofia.almeida@demo.example", "user", true, true, 1},
    {"hugo.martin@demo.example", "user"},
    {"ines.garcia@demo.example", "user", false},
    {"kwame.mensah@demo.example", "user"},
    {"yuki.tanaka@demo.example", "admin"},
    {"lena.novak@demo.example", "user", true, false},
    {"arjun.rao@demo.example", "user"},
    {"chloe.dubois@demo.example", "user"},
    {"mateo.silva@demo.example", "user"},
    {"hanna.lind@demo.example", "user"},
    {"tom.becker@demo.example", "user"},
    {"zara.ahmed@demo.example", "user", true, true, 1},
    {"owen.price@demo.example", "user"},
    {"mia.kowalski@demo.example", "user"},
}};

// Adds each person in the table twice, as an account and as a directory user. The recovery
// administrator's account is made before this is called, since the escrows are addressed to it.
void seed_users_tab(FakeAccounts& accounts, FakeDirectory& directory, const std::string& tenant,
                    const std::string& recovery_admin_email, const json& policies) {
  static constexpr std::array<const char*, 2> kWaitingNames{"Work laptop (new)", "Phone (new)"};
  for (const UsersTabPerson& person : kUsersTabPeople) {
    // The account comes first because its result supplies the email and the device ids used in the
    // rest of the loop.
    const FakeAccount account =
        accounts.add(person_options(person.email, person.role, person.keys, person.waiting_devices, policies));
    // Starts as an empty object rather than null, so a person with no delegated rights is stored
    // with {}.
    json permissions = json::object();
    // The one plain user with delegated rights: he may read and update folders, and create and
    // read groups.
    if (std::string(person.email) == "omar.haddad@demo.example") {
      permissions = {{"folders", full_area(false, true, true, false)}, {"groups", full_area(true, true, false, false)}};
    }
    directory.add_user(account.email, tenant, person.role, person.active, permissions);
    // An escrow holds a person's key for the recovery administrator, so someone without keys has
    // nothing to put in one.
    if (person.keys) accounts.add_escrow(account.email, recovery_admin_email);
    for (std::size_t i = 0; i < account.devices.size(); ++i) {
      // The names repeat if a person has more devices than there are names; with two devices the
      // first is the laptop and the second the phone.
      directory.name_device(account.devices[i].id, kWaitingNames[i % kWaitingNames.size()]);
    }
  }
}
// ---- end of the Users tab's block

}  // namespace

// Builds the whole demo organisation in the order its parts depend on each other. It expects fresh
// accounts and directory objects, and nothing here checks whether an entry already exists.
DemoSignIn seed_demo(FakeAccounts& accounts, FakeDirectory& directory, const DemoOptions& options) {
  // These values are used twice: given to the accounts as they are made, and stored in the
  // directory for the tenant near the end. One object for both keeps the two sides in agreement.
  const json root_policies = {{"minMasterPasswordLength", 12},
                              {"generatorMinLength", 20},
                              {"maxAutoLockMinutes", 15},
                              {"sharedFolderCreation", "admins"}};
  const json eng_policies = {{"minMasterPasswordLength", 14},
                             {"generatorMinLength", 24},
                             {"maxAutoLockMinutes", 30},
                             {"sharedFolderCreation", "managers"}};

  // From the short keys used in this code to the ids that add_tenant returns. Looking up an
  // unknown key with [] would quietly give an empty id, so a tenant must be added before it is
  // used.
  std::map<std::string, std::string> tenants;
  // Adds a tenant and records its id under key. The defaults describe an ordinary active tenant
  // without domains that does not insist on single sign-on.
  const auto tenant = [&](const char* key, std::string name, std::optional<std::string> parent,
                          std::vector<std::string> domains = {}, std::string kind = "standard", bool active = true,
                          bool sso_only = false) {
    FakeTenantOptions tenant_options;
    tenant_options.name = std::move(name);
    tenant_options.parent_id = std::move(parent);
    tenant_options.domains = std::move(domains);
    tenant_options.kind = std::move(kind);
    tenant_options.active = active;
    tenant_options.sso_only_login = sso_only;
    tenants[key] = directory.add_tenant(tenant_options);
  };
  // The root has no parent and must come first, as the tenants after it need its id.
  tenant("root", "Demo Organisation", std::nullopt, {"demo.example"});
  const std::string root = tenants["root"];
  tenant("eng", "Engineering", root, {"eng.demo.example"});
  // A third level: its parent is Engineering, not the root, so Engineering has to exist by now.
  tenant("platform", "Platform team", tenants["eng"]);
  // Kind and active are spelled out with their default values only to reach the last argument,
  // which allows nothing but single sign-on here.
  tenant("sales", "Sales", root, {"sales.demo.example"}, "standard", true, true);
  tenant("public", "Public", root, {}, "public");
  tenant("family", "Ridley family", root, {"family.example"}, "family");
  // The only tenant added as inactive.
  tenant("old", "Old subsidiary", root, {}, "standard", false);

  FakeAccountOptions admin_options;
  admin_options.email = options.email;
  admin_options.password = options.password;
  admin_options.memory_kib = options.memory_kib;
  admin_options.iterations = options.iterations;
  admin_options.parallelism = options.parallelism;
  admin_options.tenant_id = root;
  admin_options.role = "root_admin";
  admin_options.policies = root_policies;
  // Made before the other people because their escrows name this account's email, and the groups
  // and folders below need its id.
  const FakeAccount admin = accounts.add(admin_options);
  directory.add_user(admin.email, root, "root_admin");

  std::map<std::string, std::string> ids;  // email -> user id
  for (const DemoPerson& person : kPeople) {
    // People in Engineering get its stricter policies; those in each other tenant get the root's.
    const FakeAccount account = accounts.add(person_options(person.email, person.role, person.keys, person.devices,
                                                         std::string(person.tenant) == "eng" ? eng_policies
                                                                                              : root_policies));
    ids[person.email] = account.user_id;
    json permissions = json::object();
    if (std::string(person.email) == "priya.nair@demo.example") {
      permissions = {{"folders", full_area(true, true, true, false)},
                     {"users", full_area(false, true, false, false)},
                     {"groups", full_area(false, true, true, false)}};
    }
    // The directory entry carries what the account options do not: the tenant, the active flag and
    // the permissions.
    directory.add_user(account.email, tenants[person.tenant], person.role, person.active, permissions);
    // Only root people with keys get an escrow to this administrator. Engineering has its own
    // recovery administrator and is handled after the loop.
    if (person.keys && std::string(person.tenant) == "root") accounts.add_escrow(account.email, admin.email);
    static constexpr std::array<const char*, 3> kDeviceNames{"Laptop (Linux)", "Phone (Android)", "Tablet"};
    // Reads the stored account back for its device ids. It is used without a check because the
    // account was added a few lines up.
    const auto made = accounts.find(account.email);
    // Names follow position, so the first device is the laptop and the second the phone. The
    // approval of Jonas's first device after this loop relies on that order and on his having at
    // least one device.
    for (std::size_t i = 0; i < made->devices.size(); ++i) {
      directory.name_device(made->devices[i].id, kDeviceNames[i % kDeviceNames.size()]);
    }
  }
  // Jonas's laptop is already in use; his phone waits for approval.
  accounts.update("jonas.berg@demo.example", [](FakeAccount& account) { account.devices.front().approved = true; });

  // Recovery administrators are set by user id, while escrows are addressed by email.
  directory.set_recovery_admin(root, admin.user_id);
  // The ids must have been filled by the loop above; a mistyped email would insert an empty id
  // instead of failing.
  directory.set_recovery_admin(tenants["eng"], ids["dev.lead@eng.demo.example"]);
  accounts.add_escrow("ops@eng.demo.example", "dev.lead@eng.demo.example");

  // References into a std::map stay valid when other entries are added, so the later lookups in
  // ids cannot leave these dangling.
  const std::string& priya = ids["priya.nair@demo.example"];
  const std::string& jonas = ids["jonas.berg@demo.example"];
  const std::string& amara = ids["amara.okafor@demo.example"];
  // Lists only the root people of the first table; those of the Users tab are added later and
  // belong to no group.
  directory.add_group(
      root, "Everyone",
      {admin.user_id, priya, jonas, amara, ids["lee.chen@demo.example"], ids["maria.rossi@demo.example"]});
  directory.add_group(root, "Security team", {admin.user_id, priya});
  directory.add_group(root, "Support", {amara});
  directory.add_group(tenants["eng"], "On-call", {ids["dev.lead@eng.demo.example"], ids["ops@eng.demo.example"]});

  // Each member is a user id with a role in that folder, and the last argument sets how long ago
  // the folder's time lies.
  directory.add_shared_folder(root, "Infrastructure", {{admin.user_id, "manager"}, {jonas, "write"}, {priya, "read"}},
                              42, fake_timestamp(3 * kHour));
  directory.add_shared_folder(root, "Marketing accounts", {{admin.user_id, "manager"}, {amara, "write"}}, 17,
                              fake_timestamp(2 * kDay));
  // One the administrator does not hold a key for.
  directory.add_shared_folder(root, "Finance", {{priya, "manager"}}, 8, fake_timestamp(9 * kDay));
  // Both members belong to Engineering, as the folder does, and the activity seeded for that
  // tenant mentions this same folder.
  directory.add_shared_folder(tenants["eng"], "Deploy keys",
                              {{ids["dev.lead@eng.demo.example"], "manager"}, {ids["ops@eng.demo.example"], "write"}},
                              12, fake_timestamp(6 * kHour));

  // The root offers single sign-on without enforcing it, so the administrator can also sign in
  // with the password.
  directory.set_sso_config(root,
                           {{"enabled", true},
                            {"provider", "entra"},
                            {"issuer", "https://login.microsoftonline.com/11111111-2222-3333-4444-555555555555/v2.0"},
                            {"clientId", "66666666-7777-8888-9999-000000000000"},
                            {"clientSecret", "set"},
                            {"enforce", false}});
  // Enforced here, in agreement with the single sign-on flag Sales was created with; change the
  // two together.
  directory.set_sso_config(tenants["sales"], {{"enabled", true},
                                              {"provider", "okta"},
                                              {"issuer", "https://demo-sales.okta.com"},
                                              {"clientId", "0oademosales"},
                                              {"clientSecret", "set"},
                                              {"enforce", true}});
  directory.add_scim_token(root, "Directory provisioning", fake_timestamp(40 * kDay), fake_timestamp(2 * kHour));
  // Leaves out the second time that the token above has.
  directory.add_scim_token(root, "Old HR sync", fake_timestamp(200 * kDay));
  // Only the root and Engineering have policies stored in the directory; no other tenant is given
  // any here.
  directory.set_policies(root, root_policies);
  directory.set_policies(tenants["eng"], eng_policies);
  // The log is written last but depends only on the tenant ids and the administrator's address,
  // since its other names are plain text.
  seed_activity(directory, root, admin.email);
  seed_activity_of_every_kind(directory, root, tenants["eng"], admin.email);
  seed_users_tab(accounts, directory, root, admin.email, root_policies);

  // Filled by position, so the order must match DemoSignIn. The administrator's address appears
  // twice because the password and single sign-on instructions both name this account.
  return {admin.email, options.password, admin.user_id, root, admin.email};
}

// Members are initialised in the order the class declares them, whatever the order written here,
// so accounts and directory must be declared before sign_in, whose value comes from seeding both.
DemoVault::DemoVault(FakeVaultServer& server, const DemoOptions& options)
    : accounts(server), directory(server, accounts), sign_in(seed_demo(accounts, directory, options)) {
  // Has to follow the seeding, as the directory has no single sign-on configurations to offer
  // before it.
  accounts.set_sso_offers(directory.sso_offers());
  accounts.set_sso_sign_on_page(options.sign_on_page);
}

// Lists the Base64 key pairs of the administrator and the people in kPeople, administrator first.
// The private keys are included unencrypted, and the people of the Users tab are not covered.
nlohmann::json demo_key_pairs(const DemoVault& demo) {
  json pairs = json::array();
  std::vector<std::string> emails{demo.sign_in.email};
  for (const DemoPerson& person : kPeople) emails.emplace_back(person.email);
  for (const auto& email : emails) {
    const auto account = demo.accounts.find(email);
    // Skips an address with no account and an account without a private key, so the list can be
    // shorter than the list of emails.
    if (!account || account->private_key.empty()) continue;
    pairs.push_back({{"email", account->email},
                     {"userId", account->user_id},
                     {"publicKey", b64(account->public_key)},
                     {"privateKey", b64(account->private_key)}});
  }
  return pairs;
}

std::string demo_banner(const std::string& server_url, const DemoSignIn& sign_in) {
  return "Zuvavir demo vault is ready. Sign in to the console with:\n"
         "  Server address:  " +
         server_url +
         "\n"
         "  Email:           " +
         sign_in.email +
         "\n"
         "  Single sign-on:  " +
         sign_in.sso_email +
         " (its organisation offers it: sign in on the page your browser opens, then unlock with the master "
         "password)\n"
         "  Master password: " +
         sign_in.password +
         "\n"
         "Serving on 127.0.0.1 until interrupted (Ctrl+C).\n";
}

}  // namespace zuvavir::testing
