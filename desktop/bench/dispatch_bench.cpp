// A command round trip through the dispatcher against the bare request it
// makes: list_users through dispatch vs get_json("/admin/users") on a plain
// client, same fake server, one call of each in turn. Target: at most 1.20.

#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include <zuvavir/core/api.hpp>

#include "bench/paired_timing.hpp"
#include "commands/admin_state.hpp"
#include "commands/dispatcher.hpp"
#include "fake/fake_vault_server.hpp"

namespace {

using nlohmann::json;

constexpr int kWarmUp = 100;
constexpr int kCalls = 1000;
constexpr double kTarget = 1.20;

// Builds the answer both sides fetch: 25 rows, user-0 to user-24, so parsing has some weight in
// each call.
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
  // Pinning comes before the server and the clients exist, so that threads started later inherit
  // the single CPU.
  const int cpu = zuvavir::testing::pin_to_one_cpu();
  zuvavir::testing::FakeVaultServer server;
  const json rows = user_rows();
  // The handler holds rows by reference, so rows has to stay alive while requests are being
  // served.
  server.handle("GET", "/api/v1/admin/users",
                [&rows](const zuvavir::testing::RecordedRequest&) { return zuvavir::testing::Answer::json(200, rows); });

  zuvavir::desktop::AdminState state;
  {
    // Signs the state in by hand, with no login request. The session is moved into the store, so
    // it must be complete before that and unused after.
    zuvavir::desktop::Session session;
    session.client = std::make_unique<zuvavir::core::ApiClient>(server.base_url());
    session.client->set_token("bench-token");
    session.private_key = zuvavir::core::SecretBytes(32);
    session.refresh_token = zuvavir::core::SecretString::from_text("bench-refresh");
    state.session->store(std::move(session));
  }
  // Same address and token as the session's client, which leaves the dispatcher as the difference
  // between the two sides. The path given to get_json lacks the /api/v1 prefix of the server's
  // route.
  zuvavir::core::ApiClient bare(server.base_url());
  bare.set_token("bench-token");

  const json no_args = json::object();
  int failures = 0;
  auto result = zuvavir::testing::time_paired(
      kWarmUp, kCalls,
      [&] {
        zuvavir::desktop::dispatch(state, "list_users", no_args, [&failures](zuvavir::desktop::Answer answer) {
          if (!answer) ++failures;
        });
      },
      [&] {
        if (!bare.get_json("/admin/users")) ++failures;
      });

  std::printf("dispatch_bench: %d calls each side, taken in turn after %d untimed, %s\n", kCalls, kWarmUp,
              cpu >= 0 ? "all threads on one CPU" : "threads unpinned");
  zuvavir::testing::print_paired("dispatch list_users", "bare get_json", result, kTarget);
  if (failures) std::printf("  %d calls failed\n", failures);
  // The exit status tells of failed calls alone; a ratio above the target shows up only in the
  // printed line.
  return failures == 0 ? 0 : 1;
}
