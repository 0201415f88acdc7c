// A command round trip through the dispatcher against the bare request it
// makes: 1,000 list_users calls vs 1,000 get_json("/admin/users") on a plain
// client, same fake server, interleaved in rounds. Target: at most 1.20.

#include <chrono>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include <zuvavir/core/api.hpp>

#include "commands/admin_state.hpp"
#include "commands/dispatcher.hpp"
#include "fake/fake_vault_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

json user_rows() {
  json rows = json::array();
  for (int i = 0; i < 25; ++i) {
    rows.push_back({{"id", "user-" + std::to_string(i)},
                    {"email", "user" + std::to_string(i) + "@example.com"},
                    {"role", "user"},
                    {"active", true},
                    {"hasKeys", true},
                    {"permissions", json::object()}});
  }
  return rows;
}

}  // namespace

int main() {
  constexpr int kCalls = 1000;
  constexpr int kRounds = 10;

  zuvavir::testing::FakeVaultServer server;
  const json rows = user_rows();
  server.handle("GET", "/api/v1/admin/users",
                [&rows](const zuvavir::testing::RecordedRequest&) { return zuvavir::testing::Answer::json(200, rows); });

  zuvavir::desktop::AdminState state;
  {
    zuvavir::desktop::Session session;
    session.client = std::make_unique<zuvavir::core::ApiClient>(server.base_url());
    session.client->set_token("bench-token");
    session.private_key = zuvavir::core::SecretBytes(32);
    session.refresh_token = "bench-refresh";
    state.session->store(std::move(session));
  }
  zuvavir::core::ApiClient bare(server.base_url());
  bare.set_token("bench-token");

  const json no_args = json::object();
  int failures = 0;
  // One call each first, so neither side pays for opening its connection.
  zuvavir::desktop::dispatch(state, "list_users", no_args, [](zuvavir::desktop::Answer) {});
  (void)bare.get_json("/admin/users");

  Clock::duration through_dispatch{}, direct{};
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < kCalls / kRounds; ++i) {
      zuvavir::desktop::dispatch(state, "list_users", no_args, [&failures](zuvavir::desktop::Answer answer) {
        if (!answer) ++failures;
      });
    }
    through_dispatch += Clock::now() - start;

    start = Clock::now();
    for (int i = 0; i < kCalls / kRounds; ++i) {
      if (!bare.get_json("/admin/users")) ++failures;
    }
    direct += Clock::now() - start;
  }

  const double ratio = std::chrono::duration<double>(through_dispatch).count() /
                       std::chrono::duration<double>(direct).count();
  std::printf("dispatch list_users x%d: %.1f ms; bare get_json x%d: %.1f ms\n", kCalls,
              std::chrono::duration<double, std::milli>(through_dispatch).count(), kCalls,
              std::chrono::duration<double, std::milli>(direct).count());
  std::printf("ratio %.3f (target <= 1.20)%s\n", ratio, failures ? " -- some calls failed" : "");
  return failures == 0 ? 0 : 1;
}
