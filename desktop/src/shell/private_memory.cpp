/*
 * Takes away the running image's core files and the access other processes have to its memory, and
 * keeps what is needed to give programs started for the user their core limit back.
 * keep_memory_private stores the received soft limit as text in the environment before it lowers
 * the limit to 0. user_core_limit reads that text back later; since it travels in the environment,
 * it survives an exec, which keeps the process id.
 */
#include "shell/private_memory.hpp"

#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "shell/user_environment.hpp"

namespace zuvavir::desktop {

namespace {

// The soft core-file limit the console received, in bytes or "unlimited".
constexpr std::string_view kUserCoreLimit = "ZUVAVIR_ADMIN_USER_CORE_LIMIT";
constexpr std::string_view kUnlimited = "unlimited";

std::string limit_text(rlim_t limit) { return limit == RLIM_INFINITY ? std::string(kUnlimited) : std::to_string(limit); }

std::optional<rlim_t> limit_of(std::string_view text) {
  if (text == kUnlimited) return RLIM_INFINITY;
  rlim_t limit = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  // from_chars stops at the first character that is no digit, so "12k" gives nothing, as does a
  // number too large for rlim_t.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return limit;
}

std::unexpected<std::string> failure(std::string_view what) {
  // Read before any string is built, since an allocation may change errno.
  const int code = errno;
  return std::unexpected(std::string(what) + ": " + std::strerror(code) + " (os error " + std::to_string(code) +
                         "), so its memory could end up on disk");
}

}  // namespace

std::expected<void, std::string> keep_memory_private() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_CORE, &limit) != 0) return failure("could not read the core-file limit");
  // The image after the restart finds the limit its first image recorded.
  if (!console_variable(kUserCoreLimit)) set_console_variable(kUserCoreLimit, limit_text(limit.rlim_cur));
  limit.rlim_cur = 0;
  if (::setrlimit(RLIMIT_CORE, &limit) != 0) return failure("could not turn off core files");
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return failure("could not make the process non-dumpable");
  return {};
}

std::optional<rlimit> user_core_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_CORE, &limit) != 0) return std::nullopt;
  const std::optional<std::string> recorded = console_variable(kUserCoreLimit);
  const std::optional<rlim_t> received = recorded ? limit_of(*recorded) : std::nullopt;
  // Nothing, rather than the 0 now in force, when the record is absent or does not parse.
  if (!received) return std::nullopt;
  // RLIM_INFINITY is the largest limit there is.
  limit.rlim_cur = std::min(*received, limit.rlim_max);
  // With 4096 recorded and a hard limit of 1024 this gives 1024; setrlimit refuses a soft limit
  // above the hard one.
  return limit;
}

}  // namespace zuvavir::desktop
