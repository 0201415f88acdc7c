#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zuvavir::core {

// Owns a run of secret bytes and overwrites them with zeros when it lets go of
// them (destruction, assignment over it). Move-only: a moved-from buffer is empty.
// Short buffers (keys, tokens) lie in memory locked against swap while there
// is room for them (see src/locked_pool.hpp).
// Text secrets (master passwords, recovery codes) use the same type through
// `SecretString`: build one with `from_text`, read it back with `view`.
class SecretBytes {
public:
    SecretBytes() noexcept = default;
    // `size` zero bytes.
    explicit SecretBytes(std::size_t size);
    // A copy of `bytes`.
    explicit SecretBytes(std::span<const std::uint8_t> bytes);
    static SecretBytes from_text(std::string_view text);

    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes();

    // An independent copy (explicit, so secrets are never duplicated by accident).
    [[nodiscard]] SecretBytes clone() const;

    [[nodiscard]] std::uint8_t* data() noexcept { return bytes_; }
    [[nodiscard]] const std::uint8_t* data() const noexcept { return bytes_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] std::span<std::uint8_t> span() noexcept { return {bytes_, size_}; }
    [[nodiscard]] std::span<const std::uint8_t> span() const noexcept { return {bytes_, size_}; }
    // The bytes as text (for `SecretString`); valid while this object lives unchanged.
    [[nodiscard]] std::string_view view() const noexcept;

    // Overwrites the bytes with zeros and releases them.
    void clear() noexcept;

private:
    std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
};

// A secret text held the same way as secret bytes.
using SecretString = SecretBytes;

// Overwrites memory the caller still owns (a std::string that briefly held a
// secret, a stack buffer) in a way the compiler cannot optimise out.
void secure_wipe(std::span<std::uint8_t> bytes) noexcept;
void secure_wipe(std::string& text) noexcept;

// Appends `more` to `text`; when the text has to grow, the storage it leaves
// is wiped first (std::string would free it with the text still in it).
void secure_append(std::string& text, std::string_view more);

}  // namespace zuvavir::core
