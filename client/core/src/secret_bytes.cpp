/*
 * Keeps secret bytes in blocks from allocate_secret and wipes them before release, whether on
 * destruction, move assignment or an explicit clear; helpers do the same for the contents of a
 * std::string. A null pointer goes with size zero, which is also the state a moved-from object is
 * left in.
 */
#include "zuvavir/core/secret_bytes.hpp"

#include <sodium.h>

#include <algorithm>
#include <utility>

#include "locked_pool.hpp"

namespace zuvavir::core {

SecretBytes::SecretBytes(std::size_t size)
    : bytes_(size == 0 ? nullptr : detail::allocate_secret(size)), size_(size) {}

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) : SecretBytes(bytes.size()) {
    std::ranges::copy(bytes, bytes_);
}

SecretBytes SecretBytes::from_text(std::string_view text) {
    return SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    // Without this check a self-move would wipe the very bytes it is meant to keep.
    if (this != &other) {
        clear();
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes() { clear(); }

SecretBytes SecretBytes::clone() const { return SecretBytes(span()); }

std::string_view SecretBytes::view() const noexcept {
    return {reinterpret_cast<const char*>(bytes_), size_};
}

void SecretBytes::clear() noexcept {
    if (bytes_ != nullptr) {
        // The wipe must come first: the pool hands units out again as zero memory without clearing
        // them. The release needs the size of the allocation to free the right units.
        sodium_memzero(bytes_, size_);
        detail::release_secret(bytes_, size_);
    }
    bytes_ = nullptr;
    size_ = 0;
}

void secure_wipe(std::span<std::uint8_t> bytes) noexcept {
    if (!bytes.empty()) {
        sodium_memzero(bytes.data(), bytes.size());
    }
}

void secure_wipe(std::string& text) noexcept {
    // The whole capacity: a shorter text may have left older bytes behind.
    if (text.capacity() > 0) {
        sodium_memzero(text.data(), text.capacity());
    }
    text.clear();
}

// Growth is done by hand because std::string would free its old buffer unwiped. `more` must not
// point into `text`, whose buffer may be wiped before the append. With capacity 15, size 10 and 10
// more bytes, room for 30 is reserved.
void secure_append(std::string& text, std::string_view more) {
    const std::size_t needed = text.size() + more.size();
    if (needed > text.capacity()) {
        std::string grown;
        grown.reserve(std::max(needed, 2 * text.capacity()));
        grown.append(text);
        secure_wipe(text);
        text = std::move(grown);
    }
    text.append(more);
}

}  // namespace zuvavir::core
