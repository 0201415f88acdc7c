#pragma once
// The six commands of sign-in and session. `admin_status` and `admin_logout`
// are synchronous; the other four are the blocking bodies of asynchronous
// commands, called with their arguments already read, on a thread of the
// runtime's blocking section. None holds a slot lock while it talks to the
// server.

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"

namespace zuvavir::desktop {

struct AdminState;

// Never fails.
nlohmann::ordered_json admin_status(AdminState& state);
// Empties both slots; answers the signed-out status. Never fails.
nlohmann::ordered_json admin_logout(AdminState& state);

// Success: the AdminStatus of the new Session, which has been stored.
// The master password is only looked at; its owner keeps it in a
// self-wiping buffer.
Answer admin_login(AdminState& state, std::string server_url, std::string email,
                   std::string_view master_password);

// Never an error text: every failure is the not-available answer.
// Success value: {"enabled", "required", "provider"} in this order.
Answer admin_sso_availability(std::string server_url, std::string email);

// Opens the given address in a browser; false when that could not be started.
using BrowserOpener = std::function<bool(const std::string& url)>;

struct SsoLoginOptions {
  // Empty: the system browser.
  BrowserOpener open_browser;
  // From the browser's start to giving up. Shorter only in tests.
  std::chrono::milliseconds deadline{std::chrono::seconds(300)};
  // How long one accepted connection may take to send its request line: a
  // connection of the user's own (the browser's) is read one at a time.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(1)};
};

// Success value: {"state", "email"} in this order; the PendingSso has been
// stored.
Answer admin_sso_login(AdminState& state, std::string server_url, std::string email,
                       SsoLoginOptions options = {});

// Success: the AdminStatus of the new Session, which has been stored.
Answer admin_sso_complete(AdminState& state, std::string_view master_password);

}  // namespace zuvavir::desktop
