// Signed-in commands run one at a time across threads; sign-in work holds no
// slot lock while it waits for the server.

#include <atomic>

#include "command_fixture.hpp"

namespace zuvavir::desktop {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class CommandLocks : public CommandTest {};

TEST_F(CommandLocks, CommandDuringCreateSharedFolderWaitsForItThenRuns) {
  sign_in();
  server.script("GET", api("/me"),
                zuvavir::testing::Answer::json(200, {{"userId", "admin-1"},
                                                     {"email", "admin@example.com"},
                                                     {"publicKey", to_base64(admin.public_key)}})
                    .with_delay(300ms));
  server.script("POST", api("/admin/shared-folders"),
                zuvavir::testing::Answer::json(200, {{"id", "f-new"}}).with_delay(100ms));
  script_json("GET", "/admin/users", 200, json::array());

  std::promise<Answer> created;
  auto created_answer = created.get_future();
  ASSERT_TRUE(dispatch(state, "create_shared_folder", {{"name", "Finance"}},
                       [&created](Answer answer) { created.set_value(std::move(answer)); }));
  // Pending: the dispatcher returned before the work ended.
  EXPECT_EQ(created_answer.wait_for(0ms), std::future_status::timeout);
  ASSERT_TRUE(server.wait_for_requests(1, 10s));

  const CallResult users = call("list_users");
  EXPECT_TRUE(users.ok());
  // By the time the synchronous command ran, the folder had been created.
  ASSERT_EQ(created_answer.wait_for(0ms), std::future_status::ready);
  EXPECT_EQ(created_answer.get().value(), "f-new");
  EXPECT_EQ(requests_seen(), (std::vector<std::string>{"GET /api/v1/me", "POST /api/v1/admin/shared-folders",
                                                       "GET /api/v1/admin/users"}));
  // And it saw the new map entry.
  EXPECT_EQ(call("keyed_folders").value(), json::array({"f-new"}));
}

TEST_F(CommandLocks, StatusIsAnsweredWhileASignInWaitsForTheServer) {
  server.script("POST", api("/auth/prelogin"), zuvavir::testing::Answer::text(500, "slow").with_delay(500ms));
  std::promise<Answer> login;
  auto login_answer = login.get_future();
  ASSERT_TRUE(dispatch(state, "admin_login",
                       {{"serverUrl", server.base_url()}, {"email", "a@example.com"}, {"masterPassword", "pw"}},
                       [&login](Answer answer) { login.set_value(std::move(answer)); }));
  ASSERT_TRUE(server.wait_for_requests(1, 10s));

  const CallResult status = call("admin_status");
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status.answer->at("signedIn").get<bool>());
  EXPECT_EQ(login_answer.wait_for(0ms), std::future_status::timeout);

  ASSERT_EQ(login_answer.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(login_answer.get().has_value());
}

TEST_F(CommandLocks, AsynchronousCallsAnswerInAnyOrderEachExactlyOnce) {
  sign_in();
  server.script("GET", api("/me"), zuvavir::testing::Answer::json(200, {{"userId", "admin-1"}, {"email", "e"}}));
  std::atomic<int> answers{0};
  std::promise<void> both;
  auto done = both.get_future();
  auto reply = [&](Answer) {
    if (++answers == 2) both.set_value();
  };
  ASSERT_TRUE(dispatch(state, "create_shared_folder", {{"name", "A"}}, reply));
  ASSERT_TRUE(dispatch(state, "admin_sso_complete", {{"masterPassword", 1}}, reply));
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(answers.load(), 2);
}

}  // namespace
}  // namespace zuvavir::desktop
