#pragma once
// Builds the application context on a thread of its own with an 8 MiB stack,
// which the caller waits for at once.

#include <expected>
#include <functional>
#include <string>

#include "app/app_context.hpp"

namespace zuvavir::desktop {

inline constexpr std::size_t context_thread_stack_bytes = 8u * 1024u * 1024u;
inline constexpr const char* context_thread_name = "context-create";

enum class ContextThreadFailure { spawn, join, builder };

struct ContextThreadError {
  ContextThreadFailure failure;
  std::string detail;  // the system error, or what the builder reported
};

using ContextBuilder = std::function<AppContext(AppAssets)>;

// A builder that throws has its own report written to standard error by the
// thread before this returns the builder failure.
std::expected<AppContext, ContextThreadError> build_context_on_thread(AppAssets assets,
                                                                      ContextBuilder builder);

}  // namespace zuvavir::desktop
