#pragma once
// The hash behind the embedded asset table. The generator in tools/ and the
// run-time lookup include this one header, so both place a path in the same slot.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zuvavir::desktop {

struct AssetPathHash {
  std::uint32_t bucket;
  std::uint32_t f1;
  std::uint32_t f2;
};

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

constexpr std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// FNV-1a over the path, seeded by the table's key, then two finalisations.
constexpr AssetPathHash hash_asset_path(std::uint64_t key, std::string_view path) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(key);
  for (char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  const std::uint64_t a = mix64(h);
  const std::uint64_t b = mix64(h ^ 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(a >> 32),
          static_cast<std::uint32_t>(b)};
}

constexpr std::size_t asset_slot(const AssetPathHash& h, Displacement d, std::size_t entry_count) {
  return static_cast<std::size_t>((std::uint64_t{d.d2} + std::uint64_t{h.f1} * d.d1 + h.f2) %
                                  entry_count);
}

}  // namespace zuvavir::desktop
