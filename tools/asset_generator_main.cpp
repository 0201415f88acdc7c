// zuvavir-asset-generator assets <dist folder> <out.cpp> <function name>
// zuvavir-asset-generator text <file> <out.cpp> <constant name>
// zuvavir-asset-generator window-icon <32 x 32 PNG file> <out.cpp> <function name>
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "app/app_context.hpp"
#include "asset_pack.hpp"
#include "png_pixels.hpp"

namespace {

// Returns 1 so that main can report a problem and exit with a failure status in a single return
// statement.
int fail(const std::string& message) {
  std::fprintf(stderr, "zuvavir-asset-generator: %s\n", message.c_str());
  return 1;
}

// Leaves an unchanged output alone so nothing downstream rebuilds.
bool write_if_changed(const std::string& path, const std::string& text) {
  {
    // A missing output leaves the stream false and falls through to the write. The inner scope
    // closes this reader before the same path is opened for truncation.
    std::ifstream in(path, std::ios::binary);
    if (in && std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == text) {
      return true;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushing here brings a late write error, such as a full disk, into the result; the destructor
  // would close the file without reporting it.
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return fail("usage: assets|text|window-icon <input> <out.cpp> <name>");
  // A repeated call returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) return fail("libsodium failed to start");
  const std::string mode = argv[1];
  std::string source;
  if (mode == "assets") {
    auto pack = zuvavir::tools::pack_folder(argv[2]);
    if (!pack) return fail(pack.error());
    source = zuvavir::tools::assets_source(*pack, argv[4]);
  } else if (mode == "text" || mode == "window-icon") {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) return fail(std::string("cannot read ") + argv[2]);
    std::string bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    if (mode == "text") {
      source = zuvavir::tools::text_constant_source(bytes, argv[4]);
    } else {
      auto icon = zuvavir::tools::decode_png(bytes);
      if (!icon) return fail(std::string(argv[2]) + ": " + icon.error());
      constexpr auto side = static_cast<std::uint32_t>(zuvavir::desktop::window_icon_side);
      // The generator below receives the pixels without their dimensions, so the shape must be
      // settled here: a 16 x 64 image also has 4096 bytes, as many as 32 x 32, and would pass a
      // check on length alone.
      if (icon->width != side || icon->height != side) {
        return fail(std::string(argv[2]) + " is " + std::to_string(icon->width) + " x " +
                    std::to_string(icon->height) + " pixels; the window icon is " + std::to_string(side) +
                    " x " + std::to_string(side));
      }
      source = zuvavir::tools::window_icon_source(icon->rgba, argv[4]);
    }
  } else {
    return fail("unknown mode " + mode);
  }
  // Reached only once the whole source is built, so a bad input leaves the previous output
  // untouched.
  if (!write_if_changed(argv[3], source)) return fail(std::string("cannot write ") + argv[3]);
  return 0;
}
