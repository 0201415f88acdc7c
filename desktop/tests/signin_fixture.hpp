#pragma once
// The fake vault server with real accounts, a temporary HOME and a fresh
// AdminState for sign-in tests.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "commands/admin_state.hpp"
#include "commands/signin_commands.hpp"
#include "fake/fake_accounts.hpp"
#include "fake/fake_vault_server.hpp"
#include "temp_home.hpp"

namespace zuvavir::desktop {

class SigninTest : public ::testing::Test {
 public:  // rows of case tables reach in too
  TempHome home;  // before any thread starts
  testing::FakeVaultServer server;
  testing::FakeAccounts accounts{server};
  AdminState state;

  std::string server_url() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
  // What the console remembers and answers for that address.
  std::string canonical() const { return "127.0.0.1:" + std::to_string(server.port()); }

  Answer login(const testing::FakeAccount& account) {
    return admin_login(state, server_url(), account.email, account.password);
  }
  std::optional<std::string> session_email() {
    return state.session->with_lock([](std::optional<Session>& s) -> std::optional<std::string> {
      if (!s) return std::nullopt;
      return s->email;
    });
  }
};

inline std::string error_of(const Answer& answer) { return answer ? std::string("<success>") : answer.error(); }

}  // namespace zuvavir::desktop
