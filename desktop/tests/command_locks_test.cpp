// Signed-in commands run one at a time across threads; sign-in work holds no
// slot lock while it waits for the server.

#include <atomic>
#include <future>
#include <thread>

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
                                                     {"publicKey", to_base64(admin.public_key)}}));
  HeldAnswer folder_created(zuvavir::testing::Answer::json(200, {{"id", "f-new"}}));
  server.handle("POST", api("/admin/shared-folders"), folder_created.handler());
  script_json("GET", "/admin/users", 200, json::array());

  PendingAnswer created;
  ASSERT_TRUE(dispatch(state, "create_shared_folder", {{"name", "Finance"}}, created.reply()));
  ASSERT_TRUE(server.wait_for_requests(2, 20s));
  // Pending: the dispatcher returned while the server still holds the folder.
  EXPECT_FALSE(created.ready_within(0ms));

  // Started while the folder work holds the session; it runs once that ends.
  auto users = std::async(std::launch::async, [this] { return call("list_users"); });
  folder_created.release();
  EXPECT_TRUE(users.get().ok());
  ASSERT_TRUE(created.ready_within(20s));
  EXPECT_EQ(created.future.get().value(), "f-new");
  EXPECT_EQ(requests_seen(), (std::vector<std::string>{"GET /api/v1/me", "POST /api/v1/admin/shared-folders",
                                                       "GET /api/v1/admin/users"}));
  // And it saw the new map entry.
  EXPECT_EQ(call("keyed_folders").value(), json::array({"f-new"}));
}

TEST_F(CommandLocks, StatusIsAnsweredWhileASignInWaitsForTheServer) {
  HeldAnswer prelogin(zuvavir::testing::Answer::text(500, "slow"));
  server.handle("POST", api("/auth/prelogin"), prelogin.handler());
  PendingAnswer login;
  ASSERT_TRUE(dispatch(state, "admin_login",
                       {{"serverUrl", server.base_url()}, {"email", "a@example.com"}, {"masterPassword", "pw"}},
                       login.reply()));
  ASSERT_TRUE(server.wait_for_requests(1, 20s));

  // Answered while the sign-in waits for its answer; a sign-in holding a
  // slot lock would keep it waiting until the release below.
  auto status = std::async(std::launch::async, [this] { return call("admin_status"); });
  EXPECT_EQ(status.wait_for(20s), std::future_status::ready) << "admin_status waited for the sign-in";
  EXPECT_FALSE(login.ready_within(0ms));

  prelogin.release();
  const CallResult answered = status.get();
  ASSERT_TRUE(answered.ok());
  EXPECT_FALSE(answered.answer->at("signedIn").get<bool>());
  ASSERT_TRUE(login.ready_within(20s));
  EXPECT_FALSE(login.future.get().has_value());
}

TEST_F(CommandLocks, AsynchronousCallsAnswerInAnyOrderEachExactlyOnce) {
  sign_in();
  server.script("GET", api("/me"), zuvavir::testing::Answer::json(200, {{"userId", "admin-1"}, {"email", "e"}}));
  struct Count {
    std::atomic<int> answers{0};
    std::promise<void> both;
  };
  auto count = std::make_shared<Count>();
  auto done = count->both.get_future();
  const Reply reply = [count](Answer) {
    if (++count->answers == 2) count->both.set_value();
  };
  ASSERT_TRUE(dispatch(state, "create_shared_folder", {{"name", "A"}}, reply));
  ASSERT_TRUE(dispatch(state, "admin_sso_complete", {{"masterPassword", 1}}, reply));
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  // Room for a second answer to either call, which would be counted.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count->answers.load(), 2);
}

}  // namespace
}  // namespace zuvavir::desktop
