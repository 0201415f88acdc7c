#pragma once
// How every directory command works as the signed-in administrator: the
// Session lock is held for the whole body, and each server call survives an
// expired access token with one refresh and one repetition.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <zuvavir/core/api_error.hpp>
#include <zuvavir/core/json_record.hpp>
#include <zuvavir/core/secret_json.hpp>

#include "commands/admin_state.hpp"
#include "commands/dispatcher.hpp"

namespace zuvavir::desktop {

inline constexpr std::string_view kNotSignedIn = "not signed in";
inline constexpr std::string_view kSessionExpired = "session expired; sign in again";

// A command step's result: a value or the text the page sees.
template <typename T>
using Outcome = std::expected<T, std::string>;

// Runs `body(Session&)` with the slot locked from start to end; an empty slot
// answers "not signed in" without running it. `body` returns an Outcome.
template <typename Body>
auto with_session(SessionSlot& slot, Body&& body) -> std::invoke_result_t<Body, Session&> {
  using Result = std::invoke_result_t<Body, Session&>;
  return slot.with_lock([&](std::optional<Session>& session) -> Result {
    if (!session) return std::unexpected(std::string(kNotSignedIn));
    return std::forward<Body>(body)(*session);
  });
}

template <typename Body>
auto with_session(AdminState& state, Body&& body) {
  return with_session(*state.session, std::forward<Body>(body));
}

// POST /auth/refresh with the session's refresh token. On success the client
// holds the new access token and the session the new refresh token; on any
// failure nothing changes and the answer is false.
bool refresh_session(Session& session);

// Performs `operation(ApiClient&)` (returning std::expected<T, ApiError>); after
// a 401 refreshes once and performs it once more. Must run inside
// with_session, on the session it locked.
template <typename Operation>
auto call_with_refresh(Session& session, Operation&& operation)
    -> Outcome<typename std::invoke_result_t<Operation&, core::ApiClient&>::value_type> {
  auto result = operation(*session.client);
  if (!result && result.error().kind == core::ApiError::Kind::Unauthorized) {
    if (!refresh_session(session)) return std::unexpected(std::string(kSessionExpired));
    result = operation(*session.client);
  }
  if (!result) return std::unexpected(core::api_error_text(std::move(result.error())));
  if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// A body's outcome as the page's answer: nothing becomes JSON null.
inline Answer to_answer(Outcome<void> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return nlohmann::json(nullptr);
}

template <typename T>
Answer to_answer(Outcome<T> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    // A tree built as plain json is copied into the answer's type; what it
    // held must not stay behind in the original.
    nlohmann::ordered_json answer(*outcome);
    core::wipe_json_strings(*outcome);
    return answer;
  } else {
    // A server's free value (core::FreeJson) is already of the answer's type.
    return nlohmann::ordered_json(std::move(*outcome));
  }
}

// The whole of a command that is one signed-in server call.
template <typename Operation>
Answer signed_in_answer(AdminState& state, Operation&& operation) {
  return to_answer(with_session(state, [&](Session& session) { return call_with_refresh(session, operation); }));
}

}  // namespace zuvavir::desktop
