// A fake vault with one administrator (master password: the first argument,
// if given) and one member whose vault key is escrowed to them, for the
// whole-program sign-in test: prints its base URL, then one line
// "METHOD target" per request it receives and "tokens ACCESS REFRESH" whenever
// the administrator's tokens change, until SIGTERM or SIGINT.
#include <pthread.h>

#include <csignal>
#include <ctime>
#include <iostream>

#include "fake/fake_accounts.hpp"
#include "fake/fake_vault_server.hpp"
#include "fake/stop_signals.hpp"

int main(int argc, char** argv) {
  sigset_t stop = zuvavir::testing::block_stop_signals();

  using namespace zuvavir::testing;
  FakeVaultServer server;
  FakeAccounts accounts(server);
  FakeAccountOptions options;
  options.email = "admin@example.com";
  options.password = argc > 1 ? argv[1] : "correct horse battery";
  options.role = "root_admin";
  const FakeAccount admin = accounts.add(options);
  FakeAccountOptions member_options;
  member_options.email = "member@example.com";
  member_options.role = "user";
  member_options.is_admin = false;
  const FakeAccount member = accounts.add(member_options);
  accounts.add_escrow(member.email, admin.email);

  const auto list = [](nlohmann::json rows) {
    return [rows = std::move(rows)](const RecordedRequest&) { return Answer::json(200, rows); };
  };
  server.handle("GET", "/api/v1/admin/users",
                list({{{"id", admin.user_id}, {"email", admin.email}, {"isAdmin", true}, {"hasKeys", true}},
                      {{"id", member.user_id}, {"email", member.email}, {"isAdmin", false}, {"hasKeys", true}}}));
  server.handle("GET", "/api/v1/admin/tenants",
                list({{{"id", "tenant-root"}, {"name", "Corvix"}, {"depth", 0}, {"active", true}}}));
  // A recovery code for the member: the escrow opens with the administrator's key.
  const std::string member_path = "/api/v1/admin/users/" + member.user_id;
  server.handle("GET", member_path + "/escrow", [&](const RecordedRequest&) {
    const auto escrowed = accounts.find(member.email);
    return Answer::json(200, {{"userId", member.user_id},
                              {"adminId", admin.user_id},
                              {"sealedVaultKey", b64(escrowed->escrows.at(admin.user_id))}});
  });
  server.handle("POST", member_path + "/recovery", [](const RecordedRequest&) { return Answer::empty(204); });
  server.handle("GET", "/api/v1/admin/groups", list(nlohmann::json::array()));
  server.handle("GET", "/api/v1/admin/shared-folders", list(nlohmann::json::array()));

  std::cout << server.base_url() << std::endl;
  std::size_t shown = 0;
  std::string tokens_shown;
  const timespec tick{0, 50'000'000};
  for (;;) {
    const auto seen = server.requests();
    for (; shown < seen.size(); ++shown) std::cout << seen[shown].method << ' ' << seen[shown].target << std::endl;
    const auto now = accounts.find(admin.email);
    if (now && !now->access_token.empty() && now->access_token != tokens_shown) {
      tokens_shown = now->access_token;
      std::cout << "tokens " << now->access_token << ' ' << now->refresh_token << std::endl;
    }
    if (sigtimedwait(&stop, nullptr, &tick) >= 0) return 0;
  }
}
