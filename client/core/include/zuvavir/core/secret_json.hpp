#pragma once
// JSON trees that carry secrets (a master password in a call's arguments,
// tokens in a server's answer, a recovery code in a reply): wiping every string
// of a tree, and writing a tree as text without leaving copies behind.
// nlohmann's dump() appends to a growing string, and every growth frees an
// unwiped copy of the text so far; its serializer also keeps a scratch buffer
// of the strings it writes. Here the text is written in one pass into
// self-wiping pieces that never move, joined once into storage of its final
// size, and the scratch buffer is wiped.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvavir/core/secret_bytes.hpp"

namespace zuvavir::core {

// Overwrites every string value inside `value` with zeros and empties it.
// Object keys are names, not secrets, and stay. Iterative, and what it keeps
// follows the depth of the tree, not its width.
template <class Json>
void wipe_json_strings(Json& value) noexcept {
  using Iterator = typename Json::iterator;
  std::vector<std::pair<Iterator, Iterator>> open;
  Json* node = &value;
  while (true) {
    if (node->is_string()) {
      secure_wipe(node->template get_ref<typename Json::string_t&>());
    } else if (node->is_structured() && !node->empty()) {
      open.emplace_back(node->begin(), node->end());
    }
    while (!open.empty() && open.back().first == open.back().second) open.pop_back();
    if (open.empty()) return;
    node = &*open.back().first++;
  }
}

namespace detail {

// Keeps what a serializer writes in pieces that are wiped when they go; a
// piece never moves, and each new one is as large as all before it (up to a
// cap), so the pieces add at most about one text's size while it is written.
class PieceOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char c) override {
    if (at_ == end_) next_piece();
    *at_++ = c;
  }
  void write_characters(const char* text, std::size_t length) override {
    while (length > 0) {
      if (at_ == end_) next_piece();
      const std::size_t room = std::min(length, static_cast<std::size_t>(end_ - at_));
      at_ = std::copy_n(text, room, at_);
      text += room;
      length -= room;
    }
  }

  std::size_t size() const { return full_ + (pieces_.empty() ? 0 : last_used()); }

  // Copies the text into `out` (size() bytes) and lets each piece go as it is copied.
  void move_to(char* out) {
    for (SecretBytes& piece : pieces_) {
      const std::size_t length = &piece == &pieces_.back() ? last_used() : piece.size();
      out = std::copy_n(reinterpret_cast<const char*>(piece.data()), length, out);
      piece.clear();
    }
    pieces_.clear();
    full_ = 0;
    at_ = end_ = nullptr;
  }

 private:
  static constexpr std::size_t kFirstPiece = 1024;
  static constexpr std::size_t kLargestPiece = 1024 * 1024;

  std::size_t last_used() const {
    return static_cast<std::size_t>(at_ - reinterpret_cast<const char*>(pieces_.back().data()));
  }
  void next_piece() {
    if (!pieces_.empty()) full_ += pieces_.back().size();
    SecretBytes& piece = pieces_.emplace_back(std::clamp(full_, kFirstPiece, kLargestPiece));
    at_ = reinterpret_cast<char*>(piece.data());
    end_ = at_ + piece.size();
  }

  std::vector<SecretBytes> pieces_;
  std::size_t full_ = 0;  // bytes in the pieces before the last
  char* at_ = nullptr;    // where the last piece goes on
  char* end_ = nullptr;
};

}  // namespace detail

// Compact JSON text (invalid UTF-8 replaced, as dump(-1, ' ', false,
// replace)) built from values and fixed pieces of text, each written once;
// the text is copied out once, at its final size.
class JsonTextWriter {
 public:
  JsonTextWriter() : output_(std::make_shared<detail::PieceOutput>()) {}

  JsonTextWriter& text(std::string_view piece) {
    output_->write_characters(piece.data(), piece.size());
    return *this;
  }

  template <class Json>
  JsonTextWriter& value(const Json& value) {
    using Serializer = nlohmann::detail::serializer<Json>;
    // The serializer's scratch buffer holds the strings it escapes: it lives
    // in storage wiped afterwards.
    alignas(Serializer) unsigned char storage[sizeof(Serializer)];
    auto* serializer = new (storage) Serializer(output_, ' ', Json::error_handler_t::replace);
    try {
      serializer->dump(value, false, false, 0);
    } catch (...) {
      serializer->~Serializer();
      secure_wipe(std::span(storage));
      throw;
    }
    serializer->~Serializer();
    secure_wipe(std::span(storage));
    return *this;
  }

  // The text in a self-wiping buffer.
  SecretString take_secret() {
    SecretString text(output_->size());
    output_->move_to(reinterpret_cast<char*>(text.data()));
    return text;
  }

  // The text in a std::string allocated once at its final size; the caller
  // wipes it once it is used.
  std::string take_string() {
    std::string text(output_->size(), '\0');
    output_->move_to(text.data());
    return text;
  }

 private:
  std::shared_ptr<detail::PieceOutput> output_;
};

// The compact text of `value` in a std::string allocated once at its final
// size; the caller wipes it once it is used.
template <class Json>
std::string dump_without_copies(const Json& value) {
  return JsonTextWriter().value(value).take_string();
}

// The compact text of `value` in a self-wiping buffer.
template <class Json>
SecretString dump_secret(const Json& value) {
  return JsonTextWriter().value(value).take_secret();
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
