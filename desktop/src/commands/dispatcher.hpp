#pragma once
// The one command handler of the shell: matches a command name, reads its
// arguments and answers through the call's reply channel.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zuvavir::desktop {

struct AdminState;

// A success value, or the plain error text the page's call rejects with.
// Ordered, so the records whose key order is fixed (AdminStatus, the sign-on
// answers) keep it; a server's free value (core::FreeJson) is of this type
// already, and a plain nlohmann::json converts implicitly, by copying.
using Answer = std::expected<nlohmann::ordered_json, std::string>;

// Given exactly once per handled call. Asynchronous commands call it from a
// pool thread; the shell is responsible for moving it back to its own loop.
using Reply = std::function<void(Answer)>;

// Returns false (and leaves `reply` uncalled) when `name` is not a command.
// Synchronous commands have answered by the time this returns.
bool dispatch(AdminState& state, std::string_view name, const nlohmann::json& args, Reply reply);

}  // namespace zuvavir::desktop
