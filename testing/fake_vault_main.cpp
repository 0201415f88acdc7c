// zuvavir-fake-vault [--port N] [--demo [--password TEXT] [--email TEXT] [--print-demo-keys]]
//                    [--log-requests]:
// serves the fake vault on 127.0.0.1 until interrupted, after printing its
// base URL (with --demo: a seeded demo organisation and how to sign in to it,
// single sign-on through a page to click through in the browser included;
// --email names its administrator).
// --log-requests then prints one JSON line per request received, for tests
// that drive a client against it: {"method","target","tenant","body"}.
// --print-demo-keys (tests only) prints, after the banner, one line
// "demo-keys [{email,userId,publicKey,privateKey}...]" with the demo accounts'
// throwaway sharing key pairs, so a test can open what the console sealed.

#include <csignal>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <pthread.h>

#include "fake/demo_seed.hpp"
#include "fake/fake_vault_server.hpp"
#include "fake/stop_signals.hpp"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  bool demo = false;
  bool log_requests = false;
  bool print_demo_keys = false;
  std::optional<std::string> password;
  std::optional<std::string> email;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long value = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || value < 0 || value > 65535) {
        std::cerr << "invalid port: " << argv[i] << "\n";
        return 2;
      }
      port = static_cast<std::uint16_t>(value);
    } else if (arg == "--demo") {
      demo = true;
    } else if (arg == "--log-requests") {
      log_requests = true;
    } else if (arg == "--print-demo-keys") {
      print_demo_keys = true;
    } else if (arg == "--password" && i + 1 < argc && *argv[i + 1] != '\0') {
      password = argv[++i];
    } else if (arg == "--email" && i + 1 < argc && *argv[i + 1] != '\0') {
      email = argv[++i];
    } else {
      std::cerr << "usage: zuvavir-fake-vault [--port N] [--demo [--password TEXT] [--email TEXT] "
                   "[--print-demo-keys]] [--log-requests]\n";
      return 2;
    }
  }

  if ((password || email) && !demo) {
    std::cerr << "--password and --email need --demo\n";
    return 2;
  }
  if (print_demo_keys && !demo) {
    std::cerr << "--print-demo-keys needs --demo\n";
    return 2;
  }

  sigset_t stop_signals = zuvavir::testing::block_stop_signals();

  try {
    zuvavir::testing::FakeVaultServer server(port);
    std::optional<zuvavir::testing::DemoVault> demo_vault;
    if (demo) {
      zuvavir::testing::DemoOptions options;
      options.sign_on_page = true;
      if (password) options.password = *password;
      if (email) options.email = *email;
      demo_vault.emplace(server, options);
      std::cout << zuvavir::testing::demo_banner(server.base_url(), demo_vault->sign_in) << std::flush;
      if (print_demo_keys) {
        std::cout << "demo-keys " << zuvavir::testing::demo_key_pairs(*demo_vault).dump() << std::endl;
      }
    } else {
      std::cout << server.base_url() << std::endl;
    }
    if (!log_requests) {
      int received = 0;
      sigwait(&stop_signals, &received);
      return 0;
    }
    std::size_t shown = 0;
    const timespec tick{0, 50'000'000};
    for (;;) {
      const auto seen = server.requests();
      for (; shown < seen.size(); ++shown) {
        const auto& request = seen[shown];
        nlohmann::json line = {{"method", request.method},
                               {"target", request.target},
                               {"tenant", request.header("X-Zuvavir-Tenant").value_or("")},
                               {"body", request.body}};
        std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
      }
      if (sigtimedwait(&stop_signals, nullptr, &tick) >= 0) return 0;
    }
  } catch (const std::exception& error) {
    std::cerr << "zuvavir-fake-vault: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
