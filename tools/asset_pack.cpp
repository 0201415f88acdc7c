#include "asset_pack.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <numeric>
#include <sstream>

namespace zuvavir::tools {

namespace fs = std::filesystem;

std::expected<std::vector<std::uint8_t>, std::string> brotli_compress(const std::string& bytes) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t out_size = out.size();
  constexpr int quality = 11;
  constexpr int window_bits = 22;
  if (!BrotliEncoderCompress(quality, window_bits, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size, out.data())) {
    return std::unexpected("Brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

std::string csp_sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text) + "'";
}

namespace {

constexpr std::size_t entries_per_bucket = 5;
constexpr int key_attempts = 4096;

// Tries one key; fills `pack` on success.
bool try_key(std::uint64_t key, const std::vector<PackedFile>& files, AssetPack& pack) {
  const std::size_t n = files.size();
  const std::size_t bucket_count = (n + entries_per_bucket - 1) / entries_per_bucket;
  std::vector<desktop::AssetPathHash> hashes;
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) {
    hashes.push_back(desktop::hash_asset_path(key, files[i].path));
    buckets[hashes.back().bucket % bucket_count].push_back(i);
  }
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  std::vector<desktop::Displacement> displacements(bucket_count, {0, 0});
  std::vector<long> slot_of_file(n, -1);
  std::vector<bool> taken(n, false);
  for (std::size_t b : order) {
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        std::vector<std::size_t> slots;
        bool clash = false;
        for (std::size_t file : buckets[b]) {
          const std::size_t slot = desktop::asset_slot(hashes[file], {d1, d2}, n);
          if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
            clash = true;
            break;
          }
          slots.push_back(slot);
        }
        if (clash) continue;
        for (std::size_t k = 0; k < slots.size(); ++k) {
          taken[slots[k]] = true;
          slot_of_file[buckets[b][k]] = static_cast<long>(slots[k]);
        }
        displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return false;
  }
  pack.key = key;
  pack.displacements = std::move(displacements);
  pack.slots.assign(n, PackedFile{});
  for (std::size_t i = 0; i < n; ++i) pack.slots[static_cast<std::size_t>(slot_of_file[i])] = files[i];
  return true;
}

// A file that cannot be read whole must stop the build, never be packed short.
std::expected<std::string, std::string> read_file(const fs::path& file) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!in) return std::unexpected("cannot read " + file.string());
  std::string bytes;
  char chunk[65536];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) bytes.append(chunk, got);
  if (std::ferror(in.get())) return std::unexpected("cannot read " + file.string());
  return bytes;
}

void append_bytes(std::ostringstream& out, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    out << static_cast<unsigned>(data[i]) << (i + 1 == size ? "" : ",");
    if (i % 24 == 23) out << '\n';
  }
}

std::string cpp_string_literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::expected<AssetPack, std::string> place_files(std::vector<PackedFile> files) {
  if (files.empty()) return std::unexpected("no files to pack");
  for (int attempt = 0; attempt < key_attempts; ++attempt) {
    AssetPack pack;
    if (try_key(desktop::mix64(0x7a757661ULL + static_cast<std::uint64_t>(attempt)), files, pack)) {
      return pack;
    }
  }
  return std::unexpected("no perfect-hash key found");
}

std::expected<AssetPack, std::string> pack_folder(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::unexpected("not a folder: " + root.string());

  std::vector<PackedFile> files;
  std::vector<std::string> scripts;
  std::string script_bytes;
  std::vector<std::string> html_pages;
  for (fs::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected("reading " + root.string() + ": " + ec.message());
    if (!it->is_regular_file()) continue;
    const std::string path = "/" + fs::relative(it->path(), root).generic_string();
    auto read = read_file(it->path());
    if (!read) return std::unexpected(read.error());
    const std::string bytes = std::move(*read);
    auto stored = brotli_compress(bytes);
    if (!stored) return std::unexpected(stored.error());
    if (path.starts_with("/assets/") && path.ends_with(".js")) {
      scripts.push_back(path);
      script_bytes = bytes;
    }
    if (path.ends_with(".html")) html_pages.push_back(path);
    files.push_back(PackedFile{path, std::move(*stored), bytes.size()});
  }
  if (ec) return std::unexpected("reading " + root.string() + ": " + ec.message());
  if (scripts.size() != 1) {
    return std::unexpected("expected exactly one page script under /assets/, found " +
                           std::to_string(scripts.size()));
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  std::sort(html_pages.begin(), html_pages.end());

  auto pack = place_files(std::move(files));
  if (!pack) return pack;
  pack->script_hash = csp_sha256_source(script_bytes);
  pack->html_pages = std::move(html_pages);
  return pack;
}

std::string assets_source(const AssetPack& pack, const std::string& function_name) {
  std::ostringstream out;
  out << "// Generated from the built page when the program is built. Do not edit.\n"
      << "#include \"app/app_assets.hpp\"\n\n"
      << "namespace zuvavir::desktop {\nnamespace {\n\n";
  for (std::size_t i = 0; i < pack.slots.size(); ++i) {
    out << "// " << pack.slots[i].path << "\nconstexpr std::uint8_t stored_" << i << "[] = {\n";
    append_bytes(out, pack.slots[i].stored.data(), pack.slots[i].stored.size());
    out << "};\n\n";
  }
  out << "constexpr AssetEntry entries[] = {\n";
  for (std::size_t i = 0; i < pack.slots.size(); ++i) {
    out << "    {" << cpp_string_literal(pack.slots[i].path) << ", stored_" << i << ", "
        << pack.slots[i].size << "u},\n";
  }
  out << "};\n\nconstexpr Displacement displacements[] = {\n";
  for (const auto& d : pack.displacements) out << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
  out << "};\n\nconstexpr std::string_view script_hashes[] = {"
      << cpp_string_literal(pack.script_hash) << "};\n\n"
      << "constexpr PageHashes page_hashes[] = {\n";
  for (const auto& page : pack.html_pages) out << "    {" << cpp_string_literal(page) << ", {}},\n";
  out << "};\n\n}  // namespace\n\n"
      << "AppAssets " << function_name << "() {\n"
      << "  return AppAssets{" << pack.key << "ull, displacements, entries, script_hashes, page_hashes};\n"
      << "}\n\n}  // namespace zuvavir::desktop\n";
  return out.str();
}

std::string text_constant_source(const std::string& bytes, const std::string& constant_name) {
  std::ostringstream out;
  out << "// Generated when the program is built. Do not edit.\n"
      << "#include <string_view>\n\nnamespace zuvavir::desktop {\nnamespace {\n"
      << "constexpr char text[] = {\n";
  append_bytes(out, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  out << (bytes.empty() ? "0" : "") << "};\n}  // namespace\n\n"
      << "extern const std::string_view " << constant_name << ";\n"
      << "const std::string_view " << constant_name << "{text, " << bytes.size() << "u};\n\n"
      << "}  // namespace zuvavir::desktop\n";
  return out.str();
}

std::string window_icon_source(const std::vector<std::uint8_t>& rgba, const std::string& function_name) {
  std::ostringstream out;
  out << "// Generated from the 32 x 32 bundle icon when the program is built. Do not edit.\n"
      << "#include \"app/app_context.hpp\"\n\nnamespace zuvavir::desktop {\n\n"
      << "WindowIcon " << function_name << "() {\n  return WindowIcon{\n";
  append_bytes(out, rgba.data(), rgba.size());
  out << "};\n}\n\n}  // namespace zuvavir::desktop\n";
  return out.str();
}

}  // namespace zuvavir::tools
