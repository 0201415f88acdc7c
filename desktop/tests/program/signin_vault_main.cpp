// A fake vault with one administrator for the whole-program sign-in test:
// prints its base URL, then one line "METHOD target" per request it receives,
// until SIGTERM or SIGINT.
#include <pthread.h>

#include <csignal>
#include <ctime>
#include <iostream>

#include "fake/fake_accounts.hpp"
#include "fake/fake_vault_server.hpp"

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  using namespace zuvavir::testing;
  FakeVaultServer server;
  FakeAccounts accounts(server);
  FakeAccountOptions options;
  options.email = "admin@example.com";
  options.password = "correct horse battery";
  options.role = "root_admin";
  const FakeAccount admin = accounts.add(options);

  const auto list = [](nlohmann::json rows) {
    return [rows = std::move(rows)](const RecordedRequest&) { return Answer::json(200, rows); };
  };
  server.handle("GET", "/api/v1/admin/users",
                list({{{"id", admin.user_id}, {"email", admin.email}, {"isAdmin", true}, {"hasKeys", true}}}));
  server.handle("GET", "/api/v1/admin/tenants",
                list({{{"id", "tenant-root"}, {"name", "Corvix"}, {"depth", 0}, {"active", true}}}));
  server.handle("GET", "/api/v1/admin/groups", list(nlohmann::json::array()));
  server.handle("GET", "/api/v1/admin/shared-folders", list(nlohmann::json::array()));

  std::cout << server.base_url() << std::endl;
  std::size_t shown = 0;
  const timespec tick{0, 50'000'000};
  for (;;) {
    const auto seen = server.requests();
    for (; shown < seen.size(); ++shown) std::cout << seen[shown].method << ' ' << seen[shown].target << std::endl;
    if (sigtimedwait(&stop, nullptr, &tick) >= 0) return 0;
  }
}
