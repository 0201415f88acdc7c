#include "zuvavir/core/json_record.hpp"

#include <cstddef>
#include <limits>
#include <new>

#include "zuvavir/core/secret_json.hpp"

namespace zuvavir::core {

using nlohmann::json;

// Builds the tree through the SAX interface: nlohmann's own DOM parser accepts
// any depth (and dump() then recurses), and overwrites repeated keys silently.
class JsonDocumentBuilder {
 public:
  explicit JsonDocumentBuilder(JsonDocument& document) : document_(document) {}

  bool null() { return add(json(nullptr)) != nullptr; }
  bool boolean(bool value) { return add(json(value)) != nullptr; }
  bool number_integer(json::number_integer_t value) { return add(json(value)) != nullptr; }
  bool number_unsigned(json::number_unsigned_t value) { return add(json(value)) != nullptr; }
  bool number_float(json::number_float_t value, const json::string_t&) {
    return add(json(value)) != nullptr;
  }
  bool string(json::string_t& value) { return add(json(std::move(value))) != nullptr; }
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& name) {
    json& object = *stack_.back();
    auto& members = *object.get_ptr<json::object_t*>();
    auto found = members.find(name);
    if (found != members.end()) {
      document_.repeated_.emplace(&members, name);
      // The later value wins, as in a plain parse.
      document_.replaced_.push_back(std::move(found->second));
      found->second = nullptr;
      slot_ = &found->second;
    } else {
      slot_ = &members.emplace(std::move(name), nullptr).first->second;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  json* add(json value) {
    if (stack_.empty()) {
      if (has_root_) return nullptr;
      has_root_ = true;
      document_.root_ = std::move(value);
      return &document_.root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      auto& elements = *parent.get_ptr<json::array_t*>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool open(json::value_t type) {
    if (stack_.size() >= kJsonNestingLimit) return false;
    json* container = add(json(type));
    if (container == nullptr) return false;
    stack_.push_back(container);
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  JsonDocument& document_;
  std::vector<json*> stack_;
  json* slot_ = nullptr;
  bool has_root_ = false;
};

std::expected<JsonDocument, ApiError> JsonDocument::parse(std::string_view body) {
  // nlohmann skips a leading byte-order mark; a server answer must not carry one.
  if (body.starts_with("\xEF\xBB\xBF")) return std::unexpected(ApiError::undecodable());
  // nlohmann's lexer takes a NUL byte for the end of the input, so "{}\0junk"
  // would pass; a raw NUL is never valid JSON, in a string or outside one.
  if (body.find('\0') != std::string_view::npos) return std::unexpected(ApiError::undecodable());
  JsonDocument document;
  JsonDocumentBuilder builder(document);
  bool parsed = false;
  try {
    parsed = json::sax_parse(body.begin(), body.end(), &builder, json::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed) return std::unexpected(ApiError::undecodable());
  return document;
}

JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept {
  if (this != &other) {
    wipe_json_strings(root_);
    for (json& value : replaced_) wipe_json_strings(value);
    root_ = std::move(other.root_);
    repeated_ = std::move(other.repeated_);
    replaced_ = std::move(other.replaced_);
  }
  return *this;
}

JsonDocument::~JsonDocument() {
  wipe_json_strings(root_);
  for (json& value : replaced_) wipe_json_strings(value);
}

bool JsonDocument::key_repeated(const json& object, std::string_view key) const {
  if (repeated_.empty() || !object.is_object()) return false;
  const void* members = object.get_ptr<const json::object_t*>();
  return repeated_.contains({members, std::string(key)});
}

std::expected<json, ApiError> read_json_value(std::string_view body) {
  auto document = JsonDocument::parse(body);
  if (!document) return std::unexpected(document.error());
  return std::move(*document).take_root();
}

std::expected<RecordFields, ApiError> RecordFields::read(const JsonDocument& document, const json& value,
                                                         std::initializer_list<std::string_view> keys,
                                                         std::size_t required) {
  RecordFields fields;
  fields.members_.assign(keys.size(), nullptr);
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      std::size_t index = 0;
      for (std::string_view key : keys) {
        if (key == name) break;
        ++index;
      }
      if (index == keys.size()) continue;  // not one of the record's keys
      if (document.key_repeated(value, name)) return std::unexpected(ApiError::undecodable());
      fields.members_[index] = &member;
    }
    for (std::size_t i = 0; i < required; ++i) {
      if (fields.members_[i] == nullptr) return std::unexpected(ApiError::undecodable());
    }
    return fields;
  }
  if (value.is_array()) {
    if (value.size() < required || value.size() > keys.size()) {
      return std::unexpected(ApiError::undecodable());
    }
    for (std::size_t i = 0; i < value.size(); ++i) fields.members_[i] = &value[i];
    return fields;
  }
  return std::unexpected(ApiError::undecodable());
}

std::expected<std::string, ApiError> json_text(const json& value) {
  if (!value.is_string()) return std::unexpected(ApiError::undecodable());
  return value.get_ref<const std::string&>();
}

std::expected<SecretString, ApiError> json_secret_text(const json& value) {
  if (!value.is_string()) return std::unexpected(ApiError::undecodable());
  return SecretString::from_text(value.get_ref<const std::string&>());
}

std::expected<std::optional<std::string>, ApiError> json_optional_text(const json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return std::unexpected(ApiError::undecodable());
  return std::optional<std::string>{value.get_ref<const std::string&>()};
}

std::expected<bool, ApiError> json_bool(const json& value) {
  if (!value.is_boolean()) return std::unexpected(ApiError::undecodable());
  return value.get<bool>();
}

std::expected<std::uint32_t, ApiError> json_u32(const json& value) {
  // A parsed integer without a minus sign is stored unsigned; "-0" is signed.
  if (!value.is_number_unsigned()) return std::unexpected(ApiError::undecodable());
  auto number = value.get<json::number_unsigned_t>();
  if (number > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(ApiError::undecodable());
  return static_cast<std::uint32_t>(number);
}

}  // namespace zuvavir::core
