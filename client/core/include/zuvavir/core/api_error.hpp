#pragma once
// The one error type of every server call.

#include <string>
#include <utility>

namespace zuvavir::core {

struct ApiError {
  enum class Kind { Network, Unauthorized, EmailTaken, RateLimited, Server };

  Kind kind;
  std::string detail;  // Network and Server only

  static ApiError network(std::string text) { return {Kind::Network, std::move(text)}; }
  static ApiError unauthorized() { return {Kind::Unauthorized, {}}; }
  static ApiError email_taken() { return {Kind::EmailTaken, {}}; }
  static ApiError rate_limited() { return {Kind::RateLimited, {}}; }
  static ApiError server(std::string text) { return {Kind::Server, std::move(text)}; }
  // The answer body could not be read as the JSON the call expects.
  static ApiError undecodable() { return server("error decoding response body"); }

  bool operator==(const ApiError&) const = default;
};

inline std::string api_error_text(ApiError error) {
  switch (error.kind) {
    case ApiError::Kind::Network: return "network error: " + std::move(error.detail);
    case ApiError::Kind::Unauthorized: return "unauthorized";
    case ApiError::Kind::EmailTaken: return "email already registered";
    case ApiError::Kind::RateLimited: return "rate limited, try again shortly";
    case ApiError::Kind::Server: return "server error: " + std::move(error.detail);
  }
  return "server error: " + std::move(error.detail);
}

}  // namespace zuvavir::core
