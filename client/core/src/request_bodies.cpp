#include "request_bodies.hpp"

#include <vector>

#include "zuvavir/core/base64.hpp"
#include "zuvavir/core/secret_bytes.hpp"

namespace zuvavir::core::detail {

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact_json_wiping(nlohmann::json&& value) {
  std::string text = compact_json(value);
  // Our own bodies are shallow; walk them without recursion all the same.
  std::vector<nlohmann::json*> pending{&value};
  while (!pending.empty()) {
    nlohmann::json* node = pending.back();
    pending.pop_back();
    if (node->is_string()) {
      secure_wipe(node->get_ref<std::string&>());
    } else if (node->is_structured()) {
      for (auto& child : *node) pending.push_back(&child);
    }
  }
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
