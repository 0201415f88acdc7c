// Opens one libsodium sealed box for the whole-program tests, which run in
// node without libsodium: reads three lines from standard input, the
// recipient's public key, its private key and the sealed box (each Base64,
// standard alphabet with padding), and prints the opened bytes in Base64.
// Exits 1 when the box does not open with that key pair, 2 on bad input.
#include <sodium.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<std::vector<unsigned char>> decode(const std::string& text) {
  std::vector<unsigned char> bytes(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::string encode(const std::vector<unsigned char>& bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 2;
  std::string lines[3];
  for (auto& line : lines) {
    if (!std::getline(std::cin, line)) {
      std::cerr << "expected three lines: public key, private key, sealed box\n";
      return 2;
    }
  }
  const auto public_key = decode(lines[0]);
  const auto private_key = decode(lines[1]);
  const auto sealed = decode(lines[2]);
  if (!public_key || !private_key || !sealed || public_key->size() != crypto_box_PUBLICKEYBYTES ||
      private_key->size() != crypto_box_SECRETKEYBYTES || sealed->size() < crypto_box_SEALBYTES) {
    std::cerr << "not a key pair and a sealed box\n";
    return 2;
  }
  std::vector<unsigned char> opened(sealed->size() - crypto_box_SEALBYTES);
  const int result =
      crypto_box_seal_open(opened.data(), sealed->data(), sealed->size(), public_key->data(), private_key->data());
  if (result != 0) {
    std::cerr << "the box does not open with this key pair\n";
    return 1;
  }
  std::cout << encode(opened) << "\n";
  return 0;
}
