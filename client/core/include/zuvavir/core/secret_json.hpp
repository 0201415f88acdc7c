#pragma once
// JSON trees that carry secrets (a master password in a call's arguments,
// tokens in a server's answer, a recovery code in a reply): wiping every string
// of a tree, and writing a tree as text without leaving copies behind.
// nlohmann's dump() appends to a growing string, and every growth frees an
// unwiped copy of the text so far; its serializer also keeps a scratch buffer
// of the strings it writes. Here the text is measured first and written once
// into storage of its final size, and the scratch buffer is wiped.

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvavir/core/secret_bytes.hpp"

namespace zuvavir::core {

// Overwrites every string value inside `value` with zeros and empties it.
// Object keys are names, not secrets, and stay. Iterative: depth is no matter.
template <class Json>
void wipe_json_strings(Json& value) noexcept {
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* node = pending.back();
    pending.pop_back();
    if (node->is_string()) {
      secure_wipe(node->template get_ref<typename Json::string_t&>());
    } else if (node->is_structured()) {
      for (auto& child : *node) pending.push_back(&child);
    }
  }
}

namespace detail {

// Counts what a serializer writes.
class MeasuringOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char) override { ++size_; }
  void write_characters(const char*, std::size_t length) override { size_ += length; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

// Writes into storage measured beforehand; never grows it.
class FixedOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  FixedOutput(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {}
  void write_character(char c) override {
    if (used_ < capacity_) out_[used_++] = c;
  }
  void write_characters(const char* text, std::size_t length) override {
    for (std::size_t i = 0; i < length && used_ < capacity_; ++i) out_[used_++] = text[i];
  }

 private:
  char* out_;
  std::size_t capacity_;
  std::size_t used_ = 0;
};

// Compact, invalid UTF-8 replaced (as dump(-1, ' ', false, replace)).
template <class Json>
void serialize(const Json& value, std::shared_ptr<nlohmann::detail::output_adapter_protocol<char>> output) {
  using Serializer = nlohmann::detail::serializer<Json>;
  alignas(Serializer) unsigned char storage[sizeof(Serializer)];
  auto* serializer = new (storage) Serializer(std::move(output), ' ', Json::error_handler_t::replace);
  serializer->dump(value, false, false, 0);
  serializer->~Serializer();
  secure_wipe(std::span(storage));
}

template <class Json>
std::size_t serialized_size(const Json& value) {
  auto measure = std::make_shared<MeasuringOutput>();
  serialize(value, measure);
  return measure->size();
}

}  // namespace detail

// The compact text of `value` in a std::string allocated once at its final
// size; the caller wipes it once it is used.
template <class Json>
std::string dump_without_copies(const Json& value) {
  std::string text(detail::serialized_size(value), '\0');
  detail::serialize(value, std::make_shared<detail::FixedOutput>(text.data(), text.size()));
  return text;
}

// The compact text of `value` in a self-wiping buffer.
template <class Json>
SecretString dump_secret(const Json& value) {
  SecretString text(detail::serialized_size(value));
  detail::serialize(value, std::make_shared<detail::FixedOutput>(reinterpret_cast<char*>(text.data()), text.size()));
  return text;
}

// A JSON tree whose strings are wiped when it goes. Move-only; a moved-from
// tree is null.
template <class Json>
class BasicSecretJson {
 public:
  BasicSecretJson() = default;
  explicit BasicSecretJson(Json value) noexcept : value_(std::move(value)) {}
  BasicSecretJson(BasicSecretJson&& other) noexcept : value_(std::move(other.value_)) {}
  BasicSecretJson& operator=(BasicSecretJson&& other) noexcept {
    if (this != &other) {
      wipe_json_strings(value_);
      value_ = std::move(other.value_);
    }
    return *this;
  }
  BasicSecretJson(const BasicSecretJson&) = delete;
  BasicSecretJson& operator=(const BasicSecretJson&) = delete;
  ~BasicSecretJson() { wipe_json_strings(value_); }

  // An independent copy, wiped in its turn.
  [[nodiscard]] BasicSecretJson clone() const { return BasicSecretJson(Json(value_)); }

  Json& get() noexcept { return value_; }
  const Json& get() const noexcept { return value_; }

 private:
  Json value_;
};

using SecretJson = BasicSecretJson<nlohmann::json>;

}  // namespace zuvavir::core
