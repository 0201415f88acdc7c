#include "request_bodies.hpp"

#include <vector>

#include "zuvavir/core/base64.hpp"
#include "zuvavir/core/secret_json.hpp"

namespace zuvavir::core::detail {

std::string compact_json(const nlohmann::json& value) {
  // Written once at its final size: every body is wiped after sending, and a
  // growing string would free shorter copies unwiped on the way.
  return dump_without_copies(value);
}

std::string compact_json_wiping(nlohmann::json&& value) {
  std::string text = compact_json(value);
  wipe_json_strings(value);
  return text;
}

nlohmann::json kdf_object(const KdfParams& kdf, std::span<const std::uint8_t> salt) {
  return nlohmann::json{{"algorithm", "argon2id"},
                        {"iterations", kdf.iterations},
                        {"memoryKiB", kdf.memory_kib},
                        {"parallelism", kdf.parallelism},
                        {"salt", base64_encode(salt)}};
}

}  // namespace zuvavir::core::detail
