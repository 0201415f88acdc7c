// The demo organisation for the whole-program scan after sign-out: its
// administrator signs in with the master password given as the first argument
// or through single sign-on, and the key derivation costs the least the
// console accepts. Prints {"url", "email"} on one line, then the
// administrator's keys, {"keys": [{"name", "hex"}, ...]}, then one line per
// request received, {"method", "path", "body"}, and {"tokens": [access,
// refresh]} whenever the administrator's tokens change, until SIGTERM.
#include <pthread.h>

#include <csignal>
#include <ctime>
#include <iostream>

#include <nlohmann/json.hpp>

#include "fake/demo_seed.hpp"
#include "fake/fake_vault_server.hpp"
#include "fake/stop_signals.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: zuvavir-secrets-vault MASTER-PASSWORD\n";
    return 2;
  }
  sigset_t stop = zuvavir::testing::block_stop_signals();

  using namespace zuvavir::testing;
  using nlohmann::json;
  FakeVaultServer server;
  DemoOptions options;
  options.password = argv[1];
  options.memory_kib = 16384;
  options.iterations = 2;
  options.parallelism = 1;
  DemoVault demo(server, options);

  const auto print = [](const json& line) {
    std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
  };
  print({{"url", server.base_url()}, {"email", demo.sign_in.email}});
  const auto admin = demo.accounts.find(demo.sign_in.email);
  if (!admin) return 1;
  const auto hex = [](const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) text += {digits[byte >> 4], digits[byte & 15]};
    return text;
  };
  const FakeKeys derived =
      fake_derive(admin->password, admin->salt, admin->memory_kib, admin->iterations, admin->parallelism);
  json keys = json::array({{{"name", "master key"}, {"hex", hex(derived.master_key)}},
                           {{"name", "encryption key"}, {"hex", hex(derived.encryption_key)}},
                           {{"name", "authentication key"}, {"hex", hex(derived.authentication_key)}},
                           {{"name", "vault key"}, {"hex", hex(admin->vault_key)}},
                           {{"name", "private key"}, {"hex", hex(admin->private_key)}}});
  for (const FakeFolder& folder : admin->folders) {
    keys.push_back({{"name", "folder key " + folder.id}, {"hex", hex(folder.folder_key)}});
  }
  print({{"keys", keys}});
  std::size_t shown = 0;
  std::string tokens_shown;
  const timespec tick{0, 50'000'000};
  for (;;) {
    const auto seen = server.requests();
    for (; shown < seen.size(); ++shown) {
      print({{"method", seen[shown].method}, {"path", seen[shown].path}, {"body", seen[shown].body}});
    }
    const auto now = demo.accounts.find(demo.sign_in.email);
    if (now && !now->access_token.empty() && now->access_token != tokens_shown) {
      tokens_shown = now->access_token;
      print({{"tokens", {now->access_token, now->refresh_token}}});
    }
    if (sigtimedwait(&stop, nullptr, &tick) >= 0) return 0;
  }
}
