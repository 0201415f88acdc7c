#pragma once
// Request bodies as the server expects them: compact JSON with sorted keys
// (nlohmann's default object is an ordered map), byte strings as Base64.

#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "zuvavir/core/crypto.hpp"

namespace zuvavir::core::detail {

// Compact; invalid UTF-8 in a string is replaced rather than thrown on.
std::string compact_json(const nlohmann::json& value);

// Compact, then every string inside `value` is wiped (bodies carrying keys or tokens).
std::string compact_json_wiping(nlohmann::json&& value);

// {"algorithm": "argon2id", "iterations", "memoryKiB", "parallelism", "salt"}.
nlohmann::json kdf_object(const KdfParams& kdf, std::span<const std::uint8_t> salt);

}  // namespace zuvavir::core::detail
