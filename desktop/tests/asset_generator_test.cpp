// The build-time generator, checked through the source it emitted for the
// fixture folder: every file found, bytes intact, the script hash right.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "app/asset_lookup.hpp"
#include "asset_pack.hpp"

namespace zuvavir::desktop {
AppAssets fixture_app_assets();
}

namespace {

namespace fs = std::filesystem;
using zuvavir::desktop::AppAssets;

const fs::path fixture_dir = ZUVAVIR_ASSET_FIXTURE_DIR;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The hash in the form a content security policy takes, computed with OpenSSL so that the
// generator's result is held against a separate calculation.
std::string openssl_sha256_source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // A digest of 32 bytes becomes 44 base64 characters, and EVP_EncodeBlock adds a null that its
  // result does not count: 45 bytes, which fit in 64.
  unsigned char text[64] = {};
  const int written = EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(written)) + "'";
}

TEST(AssetGenerator, EveryFileOfTheFolderIsFoundWithItsBytes) {
  const AppAssets assets = zuvavir::desktop::fixture_app_assets();
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(fixture_dir)) {
    if (!entry.is_regular_file()) continue;
    // Asset paths start with a slash and are relative to the folder.
    const std::string path = "/" + fs::relative(entry.path(), fixture_dir).generic_string();
    on_disk.insert(path);
    const auto* found = assets.find(path);
    ASSERT_NE(found, nullptr) << path;
    EXPECT_EQ(found->path, path);
    auto bytes = zuvavir::desktop::decompress_asset(*found);
    ASSERT_TRUE(bytes) << path;
    EXPECT_EQ(*bytes, read_file(entry.path())) << path;
  }
  // Each file on disk was found above, so equal counts mean that the set holds nothing besides
  // them.
  EXPECT_EQ(assets.entries.size(), on_disk.size());
  // One displacement for every five files, rounded up: 10 files give 14 / 5 = 2, and 11 give 15 /
  // 5 = 3.
  EXPECT_EQ(assets.displacements.size(), (on_disk.size() + 4) / 5);
}

// find takes exact paths only. "/guide" and "/about" are served through the fallbacks of
// resolve_asset, so here they must not be found.
TEST(AssetGenerator, PathsOutsideTheSetAreNotFound) {
  const AppAssets assets = zuvavir::desktop::fixture_app_assets();
  for (const char* path : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/assets",
                           "/assets/index-Fx1t0re5.js.map", "/guide", "/about"}) {
    EXPECT_EQ(assets.find(path), nullptr) << path;
  }
}

TEST(AssetGenerator, ScriptHashIsTheSha256OfThePageScript) {
  const AppAssets assets = zuvavir::desktop::fixture_app_assets();
  ASSERT_EQ(assets.script_hashes.size(), 1u);
  const std::string expected = openssl_sha256_source(read_file(fixture_dir / "assets/index-Fx1t0re5.js"));
  EXPECT_EQ(assets.script_hashes[0], expected);
  // 8 characters for 'sha256- with its opening quote, 44 of base64 and the closing quote make 53.
  EXPECT_EQ(expected.size(), 53u);
}

// A page is listed even when it has no hashes.
TEST(AssetGenerator, HtmlPagesHaveEmptyHashLists) {
  const AppAssets assets = zuvavir::desktop::fixture_app_assets();
  ASSERT_EQ(assets.page_hashes.size(), 3u);
  for (const auto& page : assets.page_hashes) {
    EXPECT_TRUE(page.path.ends_with(".html"));
    EXPECT_TRUE(page.hashes.empty());
  }
}

TEST(AssetGenerator, StreamsDeclareAFourMebibyteWindow) {
  // The first bits of a Brotli stream encode the window: 1, then 5 for 22 bits.
  auto stored = zuvavir::tools::brotli_compress(std::string(100000, 'x'));
  ASSERT_TRUE(stored);
  // 0x0b is 1011 in binary. Read from the lowest bit, that is the 1 and then 101, which is 5, and
  // 17 + 5 = 22 bits. The input has only 100000 bytes, so the window is not fitted to its size.
  EXPECT_EQ((*stored)[0] & 0x0f, 0x0b);
}

// Works out each slot again with the lookup's own hash functions and the pack's key. Packing and
// lookup must agree on them, or files would be stored where no request finds them.
TEST(AssetGenerator, PlacementGivesEveryPathItsOwnSlot) {
  std::vector<zuvavir::tools::PackedFile> files;
  for (int i = 0; i < 200; ++i) files.push_back({"/assets/file-" + std::to_string(i), {}, 0});
  auto pack = zuvavir::tools::place_files(files);
  ASSERT_TRUE(pack);
  std::set<std::string> placed;
  for (std::size_t slot = 0; slot < pack->slots.size(); ++slot) {
    const auto& path = pack->slots[slot].path;
    const auto h = zuvavir::desktop::hash_asset_path(pack->key, path);
    // The path's bucket, taken modulo the number of displacements, picks the one that shifts it to
    // its slot.
    EXPECT_EQ(zuvavir::desktop::asset_slot(h, pack->displacements[h.bucket % pack->displacements.size()],
                                           pack->slots.size()),
              slot);
    placed.insert(path);
  }
  // A set drops duplicates, so equal sizes show that no path was lost or placed twice.
  EXPECT_EQ(placed.size(), files.size());
}

// Goes through no script, two scripts, exactly one and, at the end, a folder that is gone; only
// the third is packed. Each temporary stream closes at the end of its statement, so its text is on
// disk before the next packing.
TEST(AssetGenerator, FolderWithoutExactlyOnePageScriptIsRefused) {
  const fs::path dir = fs::temp_directory_path() / ("zuvavir-pack-" + std::to_string(::getpid()));
  fs::create_directories(dir / "assets");
  std::ofstream(dir / "index.html") << "<!doctype html>";
  EXPECT_FALSE(zuvavir::tools::pack_folder(dir));
  std::ofstream(dir / "assets/a.js") << "1";
  std::ofstream(dir / "assets/b.js") << "2";
  EXPECT_FALSE(zuvavir::tools::pack_folder(dir));
  fs::remove(dir / "assets/b.js");
  EXPECT_TRUE(zuvavir::tools::pack_folder(dir));
  fs::remove_all(dir);
  EXPECT_FALSE(zuvavir::tools::pack_folder(dir));
}

TEST(AssetGenerator, FileThatCannotBeReadStopsThePacking) {
  const fs::path dir = fs::temp_directory_path() / ("zuvavir-unreadable-" + std::to_string(::getpid()));
  fs::create_directories(dir / "assets");
  std::ofstream(dir / "index.html") << "<!doctype html>";
  std::ofstream(dir / "assets/index.js") << "1";
  // The folder packs well first, so the failure below can only come from the file added next.
  ASSERT_TRUE(zuvavir::tools::pack_folder(dir));
  // A regular file whose every read fails with an I/O error.
  fs::create_symlink("/proc/self/mem", dir / "assets/broken.css");
  const auto packed = zuvavir::tools::pack_folder(dir);
  ASSERT_FALSE(packed);
  EXPECT_NE(packed.error().find("cannot read"), std::string::npos) << packed.error();
  fs::remove_all(dir);
}

}  // namespace
