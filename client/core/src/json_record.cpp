#include "zuvavir/core/json_record.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <utility>

#include "zuvavir/core/secret_json.hpp"

namespace zuvavir::core {

using nlohmann::json;

namespace {

// nlohmann's own DOM parser accepts any depth (and dump() then recurses), and
// overwrites repeated keys silently; both trees here are built through its
// SAX interface by a handler of ours. Returns whether `handler` took one
// whole value and nothing else.
template <class Handler>
bool parse_into(std::string_view body, Handler& handler) {
  // nlohmann skips a leading byte-order mark; a server answer must not carry one.
  if (body.starts_with("\xEF\xBB\xBF")) return false;
  // nlohmann's lexer takes a NUL byte for the end of the input, so "{}\0junk"
  // would pass; a raw NUL is never valid JSON, in a string or outside one.
  if (body.find('\0') != std::string_view::npos) return false;
  try {
    return json::sax_parse(body.begin(), body.end(), &handler, json::input_format_t::json,
                           /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    return false;
  }
}

// What both handlers share: the scalar events, the depth limit, one root.
// `Derived` provides add(value), open_object(), open_array(), close() and key(name).
template <class Derived, class Json>
class SaxHandler {
 public:
  bool null() { return self().add(Json(nullptr)); }
  bool boolean(bool value) { return self().add(Json(value)); }
  bool number_integer(json::number_integer_t value) { return self().add(Json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return self().add(Json(value)); }
  bool number_float(json::number_float_t value, const json::string_t&) { return self().add(Json(value)); }
  bool string(json::string_t& value) { return self().add(Json(std::move(value))); }
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) { return deeper() && self().open_object(); }
  bool start_array(std::size_t) { return deeper() && self().open_array(); }
  bool end_object() { return shallower() && self().close(); }
  bool end_array() { return shallower() && self().close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 protected:
  std::size_t depth() const { return depth_; }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
  bool deeper() { return depth_++ < kJsonNestingLimit; }
  bool shallower() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
};

}  // namespace

// The record tree: plain nlohmann::json, built in place, every repeated key
// noted in the document.
class JsonDocumentBuilder : public SaxHandler<JsonDocumentBuilder, json> {
 public:
  explicit JsonDocumentBuilder(JsonDocument& document) : document_(document) {}

  bool key(json::string_t& name) {
    auto& members = *stack_.back()->get_ptr<json::object_t*>();
    auto found = members.find(name);
    if (found != members.end()) {
      auto& repeats = document_.repeated_;
      if (repeats.empty() || repeats.back().object != &members || repeats.back().key != &found->first) {
        repeats.push_back({&members, &found->first});
      }
      // The later value wins, as in a plain parse.
      if (found->second.is_structured()) {
        document_.replaced_.push_back(std::move(found->second));
      } else {
        wipe_json_strings(found->second);
      }
      found->second = nullptr;
      slot_ = &found->second;
    } else {
      slot_ = &members.emplace(std::move(name), nullptr).first->second;
    }
    return true;
  }

  bool add(json value) { return place(std::move(value)) != nullptr; }
  bool open_object() { return open(json::value_t::object); }
  bool open_array() { return open(json::value_t::array); }
  bool close() {
    stack_.pop_back();
    return true;
  }

 private:
  json* place(json value) {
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
    json* container = place(json(type));
    if (container == nullptr) return false;
    stack_.push_back(container);
    return true;
  }

  JsonDocument& document_;
  std::vector<json*> stack_;
  json* slot_ = nullptr;
  bool has_root_ = false;
};

namespace {

bool repeat_before(const void* object_a, std::string_view key_a, const void* object_b, std::string_view key_b) {
  return std::less<const void*>()(object_a, object_b) || (object_a == object_b && key_a < key_b);
}

// The free-value tree: each container is gathered in a frame of its own and
// becomes a value when it closes, an object with its members sorted by key
// and only the last of a repeated key kept. Frames are kept for reuse, one
// per depth, so a list of small objects sorts in the same few buffers.
class FreeValueBuilder : public SaxHandler<FreeValueBuilder, FreeJson> {
 public:
  ~FreeValueBuilder() {
    // What a failed read leaves behind may hold tokens.
    for (Frame& frame : frames_) {
      for (FreeJson& element : frame.elements) wipe_json_strings(element);
      for (auto& member : frame.members) wipe_json_strings(member.second);
    }
    wipe_json_strings(root_);
  }

  bool key(json::string_t& name) {
    frames_[depth() - 1].members.emplace_back(std::move(name), nullptr);
    return true;
  }

  bool add(FreeJson value) {
    if (depth() == 0) {
      if (has_root_) return false;
      has_root_ = true;
      root_ = std::move(value);
      return true;
    }
    Frame& parent = frames_[depth() - 1];
    if (parent.object) {
      parent.members.back().second = std::move(value);
    } else {
      parent.elements.push_back(std::move(value));
    }
    return true;
  }

  bool open_object() { return open(true); }
  bool open_array() { return open(false); }

  // Called with the depth already back at the parent's.
  bool close() {
    Frame& frame = frames_[depth()];
    if (!frame.object) return add(FreeJson(std::move(frame.elements)));
    return add(FreeJson(sorted_object(frame.members)));
  }

  FreeJson take_root() { return std::move(root_); }

 private:
  struct Frame {
    bool object = false;
    FreeJson::array_t elements;
    std::vector<std::pair<std::string, FreeJson>> members;
  };

  bool open(bool object) {
    // deeper() has counted this container already.
    if (frames_.size() < depth()) frames_.emplace_back();
    Frame& frame = frames_[depth() - 1];
    frame.object = object;
    frame.elements = {};
    frame.members.clear();
    return true;
  }

  // The members in ascending key order, each key once with its last value;
  // `members` is left empty, its buffer kept.
  FreeJson::object_t sorted_object(std::vector<std::pair<std::string, FreeJson>>& members) {
    const auto key_less = [&](std::size_t a, std::size_t b) {
      return members[a].first < members[b].first || (members[a].first == members[b].first && a < b);
    };
    order_.resize(members.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<std::uint32_t>(i);
    if (!std::ranges::is_sorted(members, std::less<>(), [](const auto& member) -> const std::string& {
          return member.first;
        })) {
      std::ranges::sort(order_, key_less);
    }
    FreeJson::object_t object;
    auto& entries = static_cast<FreeJson::object_t::Container&>(object);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (i + 1 == order_.size() || members[order_[i]].first != members[order_[i + 1]].first) ++kept;
    }
    entries.reserve(kept);
    for (std::size_t i = 0; i < order_.size(); ++i) {
      auto& [name, value] = members[order_[i]];
      if (i + 1 < order_.size() && name == members[order_[i + 1]].first) {
        wipe_json_strings(value);  // overwritten by a later value of the same key
        continue;
      }
      entries.emplace_back(std::move(name), std::move(value));
    }
    members.clear();
    return object;
  }

  std::vector<Frame> frames_;
  std::vector<std::uint32_t> order_;
  FreeJson root_;
  bool has_root_ = false;
};

}  // namespace

std::expected<JsonDocument, ApiError> JsonDocument::parse(std::string_view body) {
  JsonDocument document;
  {
    JsonDocumentBuilder builder(document);
    if (!parse_into(body, builder)) return std::unexpected(ApiError::undecodable());
  }
  auto& repeats = document.repeated_;
  const auto before = [](const Repeat& a, const Repeat& b) { return repeat_before(a.object, *a.key, b.object, *b.key); };
  std::ranges::sort(repeats, before);
  const auto same = [](const Repeat& a, const Repeat& b) { return a.object == b.object && *a.key == *b.key; };
  repeats.erase(std::unique(repeats.begin(), repeats.end(), same), repeats.end());
  repeats.shrink_to_fit();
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
  const auto at = std::lower_bound(repeated_.begin(), repeated_.end(), key, [&](const Repeat& repeat, std::string_view wanted) {
    return repeat_before(repeat.object, *repeat.key, members, wanted);
  });
  return at != repeated_.end() && at->object == members && *at->key == key;
}

json JsonDocument::take(const json& value) {
  // Every value of the document is part of root_ or replaced_, which this
  // object owns and may change.
  return std::move(const_cast<json&>(value));
}

std::expected<FreeJson, ApiError> read_json_value(std::string_view body) {
  FreeValueBuilder builder;
  if (!parse_into(body, builder)) return std::unexpected(ApiError::undecodable());
  return builder.take_root();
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
