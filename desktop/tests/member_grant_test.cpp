// Shared folders: a new folder key sealed to the administrator, member grants
// sealed to the member, and the folder-key map kept in step with the server.

#include <algorithm>

#include "command_fixture.hpp"

namespace zuvavir::desktop {
namespace {

using nlohmann::json;

// Signs the administrator in before each test, so every command here runs with an open session.
// Server answers are scripted before the command that uses them, and the requests seen afterwards
// show what was sent and in which order.
class SharedFolders : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    sign_in();
  }
  // Without a value the publicKey member is left out altogether, while an empty string is sent as
  // such; the failure rows below need both forms.
  json profile(const std::optional<std::string>& public_key) const {
    json me = {{"userId", "admin-1"}, {"email", "admin@example.com"}, {"sharedFolders", json::array()}};
    if (public_key) me["publicKey"] = *public_key;
    return me;
  }
  // Sorted, so the comparisons do not depend on the order in which the command lists the ids.
  std::vector<std::string> keyed() {
    auto ids = call("keyed_folders").value().get<std::vector<std::string>>();
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Reads the sealed key straight from the session, which must be open, and copies it before the
  // lock is released. An id that is not in the map gives empty bytes.
  Bytes map_entry(const std::string& id) {
    return state.session->with_lock([&](std::optional<Session>& s) {
      auto it = s->folder_keys.find(id);
      return it == s->folder_keys.end() ? Bytes() : it->second;
    });
  }
  // The grant may be an object or an array that lists the same four fields in order: userId,
  // publicKey, role, existing.
  CallResult grant(const json& grant_value, const std::string& folder = "f1") {
    return call("set_member", {{"folderId", folder}, {"grant", grant_value}});
  }

  // The second user's keys: their public half goes into grants, and the pair opens what was sealed
  // to them.
  KeyPair member;
};

TEST_F(SharedFolders, CreateSealsANewKeyToTheAdministratorAndKeepsIt) {
  script_json("GET", "/me", 200, profile(to_base64(admin.public_key)));
  script_json("POST", "/admin/shared-folders", 201, {{"id", "f-new"}, {"name", "Finance"}});

  // The no-break space and the paragraph separator around the name must be trimmed before it is
  // sent.
  EXPECT_EQ(call("create_shared_folder", {{"name", "\u00a0 Finance \u2029"}}).value(), "f-new");
  ASSERT_EQ(requests_seen(), (std::vector<std::string>{"GET /api/v1/me", "POST /api/v1/admin/shared-folders"}));
  const json body = server.requests().back().json();
  EXPECT_EQ(body.at("name"), "Finance");
  const Bytes sealed = from_base64(body.at("wrappedFolderKey").get<std::string>());
  // A sealed box adds 48 bytes, a 32-byte one-time public key and a 16-byte tag, to the 32-byte
  // folder key.
  ASSERT_EQ(sealed.size(), 80u);
  const Bytes folder_key = open_sealed_box(admin, sealed);
  EXPECT_EQ(folder_key.size(), 32u);
  // The map holds the key in its sealed form, the same bytes the server was sent, and not the
  // opened key.
  EXPECT_EQ(map_entry("f-new"), sealed);
  EXPECT_EQ(keyed(), (std::vector<std::string>{"f-new"}));

  // The kept key admits a member, who receives the same folder key.
  script_empty("PUT", "/admin/shared-folders/f-new/members/u2", 204);
  ASSERT_TRUE(grant({{"userId", "u2"}, {"publicKey", to_base64(member.public_key)}, {"role", "write"},
                     {"existing", false}},
                    "f-new")
                  .ok());
  const json member_body = server.requests().back().json();
  EXPECT_EQ(member_body.at("role"), "write");
  // The member gets a separate box made for their own key, so the folder keys are compared after
  // opening and not as sealed bytes.
  EXPECT_EQ(open_sealed_box(member, from_base64(member_body.at("wrappedFolderKey").get<std::string>())), folder_key);
}

TEST_F(SharedFolders, CreateRefreshesSeparatelyForBothCalls) {
  // Each of the two calls meets its own 401, so one command has to refresh twice and repeat only
  // the call that was refused.
  script_json("GET", "/me", 401, json::object());
  grant_refresh("at-1", "rt-1");
  script_json("GET", "/me", 200, profile(to_base64(admin.public_key)));
  script_json("POST", "/admin/shared-folders", 401, json::object());
  grant_refresh("at-2", "rt-2");
  script_json("POST", "/admin/shared-folders", 200, {{"id", "f-9"}});

  EXPECT_EQ(call("create_shared_folder", {{"name", "Ops"}}).value(), "f-9");
  EXPECT_EQ(requests_seen(), (std::vector<std::string>{"GET /api/v1/me", "POST /api/v1/auth/refresh", "GET /api/v1/me",
                                                       "POST /api/v1/admin/shared-folders", "POST /api/v1/auth/refresh",
                                                       "POST /api/v1/admin/shared-folders"}));
  // Request 4 is the second refresh. It must carry rt-1, the token the first refresh handed out,
  // which shows that the new token was stored in between.
  EXPECT_EQ(server.requests()[4].json(), (json{{"refreshToken", "rt-1"}}));
  EXPECT_EQ(refresh_token(), "rt-2");
  EXPECT_EQ(keyed(), (std::vector<std::string>{"f-9"}));
}

TEST_F(SharedFolders, CreateFailuresLeaveTheMapUnchanged) {
  // One key is held beforehand, so a map that was emptied by a failure would differ from one left
  // alone.
  add_keyed_folder("f-old");
  struct Row {
    json profile;
    std::string text;
  };
  // The checks go from a missing key to its encoding, its length and its owner. In the third row
  // 37 is the character code of the percent sign.
  const Row rows[] = {
      {profile(std::nullopt), "your account has no sharing key yet"},
      {profile(std::string()), "your account has no sharing key yet"},
      {profile(std::string("%%%=")), "invalid symbol 37 at offset 0"},
      {profile(to_base64(random_bytes(31))), "invalid input: public key must be 32 bytes"},
      // A key the administrator does not hold is never sealed to.
      {profile(to_base64(member.public_key)), "the server's sharing key does not match yours"},
  };
  for (const Row& row : rows) {
    server.clear_requests();
    script_json("GET", "/me", 200, row.profile);
    EXPECT_EQ(call("create_shared_folder", {{"name", "X"}}).error(), row.text) << row.profile.dump();
    // The profile is the only request: a refused key stops the command before a folder is created
    // on the server.
    EXPECT_EQ(requests_seen(), (std::vector<std::string>{"GET /api/v1/me"}));
  }
  server.clear_requests();
  script_json("GET", "/me", 200, profile(to_base64(admin.public_key)));
  // The status is a success but the answer has no id, so there is nothing to store the new key
  // under.
  script_json("POST", "/admin/shared-folders", 200, json{{"name", "no id"}});
  EXPECT_EQ(call("create_shared_folder", {{"name", "X"}}).error(), "server error: error decoding response body");
  EXPECT_EQ(keyed(), (std::vector<std::string>{"f-old"}));
}

TEST_F(SharedFolders, CreateReadsItsArgumentBeforeAnything) {
  EXPECT_EQ(call("create_shared_folder", {{"name", 3}}).error(),
            "invalid argument \"name\" for command \"create_shared_folder\": invalid type: integer `3`, expected a string");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(SharedFolders, DeleteDropsTheKeyOnlyOnSuccess) {
  add_keyed_folder("f1");
  script_json("DELETE", "/admin/shared-folders/f1", 500, {{"error", "busy"}});
  // The folder may still exist after a failed delete, so its key has to stay usable.
  EXPECT_EQ(call("delete_shared_folder", {{"folderId", "f1"}}).error(), R"(server error: HTTP 500: {"error":"busy"})");
  EXPECT_EQ(keyed(), (std::vector<std::string>{"f1"}));

  script_empty("DELETE", "/admin/shared-folders/f1", 204);
  EXPECT_TRUE(call("delete_shared_folder", {{"folderId", "f1"}}).ok());
  EXPECT_TRUE(keyed().empty());

  // Deleting a folder whose key was never held succeeds as well; there is simply no entry to drop.
  script_empty("DELETE", "/admin/shared-folders/never-held", 204);
  EXPECT_TRUE(call("delete_shared_folder", {{"folderId", "never-held"}}).ok());
}

TEST_F(SharedFolders, AddingAMemberChecksInOrderBeforeAnyRequest) {
  add_keyed_folder("f1");
  // Random bytes of the right length pass for a sealed key until it is opened, which leads to the
  // unseal error and not to a missing entry.
  state.session->with_lock([&](std::optional<Session>& s) { s->folder_keys["f-bad"] = random_bytes(80); });
  struct Row {
    std::string folder;
    json grant;
    std::string text;
  };
  const std::string no_key = "that user hasn't signed in to Zuvavir yet, so they have no sharing key";
  // An absent, a null and an empty public key all give the same text. The last two rows have a key
  // that fails on its length or its base64 padding, and these use a folder whose key does open.
  const Row rows[] = {
      // The map is checked first, even when the grant has no key either.
      {"f-missing", {{"userId", "u2"}, {"role", "read"}, {"existing", false}},
       "you don't hold this folder's key, so you can't add members to it"},
      {"f-bad", {{"userId", "u2"}, {"publicKey", to_base64(member.public_key)}, {"role", "read"}, {"existing", false}},
       "could not unseal this folder's key"},
      {"f1", {{"userId", "u2"}, {"role", "read"}, {"existing", false}}, no_key},
      {"f1", {{"userId", "u2"}, {"publicKey", nullptr}, {"role", "read"}, {"existing", false}}, no_key},
      {"f1", {{"userId", "u2"}, {"publicKey", ""}, {"role", "read"}, {"existing", false}}, no_key},
      {"f1", json::array({"u2", to_base64(random_bytes(31)), "read", false}),
       "invalid input: public key must be 32 bytes"},
      {"f1", json::array({"u2", "abc", "read", false}), "invalid padding"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(grant(row.grant, row.folder).error(), row.text) << row.grant.dump();
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(SharedFolders, RoleChangeNeedsNoKeyAndRemovalKeepsTheMap) {
  add_keyed_folder("f1");
  // This folder is not in the map and the grant carries no public key. Since existing is true,
  // neither is asked for, and the body holds the role alone.
  script_empty("PUT", "/admin/shared-folders/f-unkeyed/members/u2", 204);
  EXPECT_TRUE(grant(json::array({"u2", nullptr, "manager", true}), "f-unkeyed").ok());
  EXPECT_EQ(server.requests().back().body, R"({"role":"manager"})");

  // The administrator's own membership is removed here, and even then the folder's key stays in
  // the map.
  script_empty("DELETE", "/admin/shared-folders/f1/members/admin-1", 204);
  EXPECT_TRUE(call("remove_member", {{"folderId", "f1"}, {"userId", "admin-1"}}).ok());
  EXPECT_EQ(keyed(), (std::vector<std::string>{"f1"}));
}

TEST_F(SharedFolders, GrantOfTheWrongShapeIsAnArgumentError) {
  // An array has to supply all four fields; the last one is not filled in with a default.
  EXPECT_EQ(grant(json::array({"u2", nullptr, "read"})).error(),
            "invalid argument \"grant\" for command \"set_member\": "
            "invalid length 3, expected struct MemberGrant with 4 elements");
  // Here the grant is well formed, so the missing folder id is what gets reported.
  EXPECT_EQ(call("set_member", {{"grant", json::array({"u2", nullptr, "read", true})}}).error(),
            "invalid argument \"folderId\" for command \"set_member\": missing required key folderId");
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace zuvavir::desktop
