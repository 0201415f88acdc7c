// The bundle icons the settings name, against their one drawing (icons/icon.svg):
// each file is there, of the size and format its name says, and shows what
// rsvg-convert renders of the drawing at that size; the window icon is the
// 32 x 32 file's picture. tools/make-icons.pl makes the files again.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.hpp"
#include "png_pixels.hpp"
#include "whole_file.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zuvavir::tools::decode_png;
using zuvavir::tools::PngPixels;

const fs::path desktop_dir = fs::path(ZUVAVIR_ICONS_DIR).parent_path();
const fs::path drawing = fs::path(ZUVAVIR_ICONS_DIR) / "icon.svg";

// Another librsvg rounds a few edge pixels otherwise (Debian 13's 2.60 two
// pixels of a size, by up to 6 of 255, against Debian 12's 2.54); a changed
// drawing moves whole edges, or changes the colour of whole areas.
constexpr int most_per_channel = 8;
constexpr std::size_t most_pixels_in_a_hundred = 1;

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The drawing rendered at `size` pixels square, as the icon script renders it.
std::optional<PngPixels> render_drawing(int size) {
  static std::map<int, std::optional<PngPixels>> rendered;
  if (const auto found = rendered.find(size); found != rendered.end()) return found->second;
  const fs::path out = fs::temp_directory_path() / ("drawing-" + std::to_string(size) + ".png");
  const std::string side = std::to_string(size);
  std::vector<std::string> args{ZUVAVIR_RSVG_CONVERT, "--width", side, "--height", side,
                                "--format", "png", "--output", out.string(), drawing.string()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  std::optional<PngPixels> pixels;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 && ::waitpid(pid, &status, 0) == pid &&
      WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    if (auto bytes = whole_file(out)) {
      if (auto decoded = decode_png(*bytes)) pixels = std::move(*decoded);
    }
  }
  return rendered[size] = pixels;
}

// How two images of one size differ: the largest difference at any pixel
// and channel, colours weighted by their alpha (a transparent pixel has no
// colour), and how many pixels differ at all.
struct Difference {
  int worst = 0;
  std::size_t pixels = 0;
};

Difference difference(const PngPixels& a, const PngPixels& b) {
  Difference found;
  for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
    int pixel = 0;
    for (std::size_t c = 0; c < 4; ++c) {
      const auto weighted = [&](const PngPixels& p) {
        return c == 3 ? p.rgba[i + 3] : (p.rgba[i + c] * p.rgba[i + 3] + 127) / 255;
      };
      pixel = std::max(pixel, std::abs(weighted(a) - weighted(b)));
    }
    found.worst = std::max(found.worst, pixel);
    found.pixels += pixel > 0 ? 1 : 0;
  }
  return found;
}

// A PNG file of `size` pixels square, 8-bit RGBA, not interlaced, showing the drawing.
void expect_drawing_at_size(const std::string& what, std::string_view png, int size) {
  SCOPED_TRACE(what);
  constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";
  ASSERT_GE(png.size(), 33u);
  ASSERT_EQ(png.substr(0, 8), signature) << "not a PNG file";
  ASSERT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(big_endian(png, 16), static_cast<std::uint32_t>(size)) << "width";
  EXPECT_EQ(big_endian(png, 20), static_cast<std::uint32_t>(size)) << "height";
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[25], 6) << "colour type (6 is RGBA)";
  EXPECT_EQ(png[28], 0) << "interlace method";
  auto pixels = decode_png(std::string(png));
  ASSERT_TRUE(pixels) << pixels.error();
  const auto drawn = render_drawing(size);
  ASSERT_TRUE(drawn) << ZUVAVIR_RSVG_CONVERT << " did not render " << drawing;
  ASSERT_EQ(pixels->width, drawn->width);
  ASSERT_EQ(pixels->height, drawn->height);
  const Difference apart = difference(*pixels, *drawn);
  EXPECT_LE(apart.worst, most_per_channel) << "differs from the drawing at " << size << " pixels";
  EXPECT_LE(apart.pixels * 100, most_pixels_in_a_hundred * pixels->rgba.size() / 4)
      << apart.pixels << " pixels differ from the drawing at " << size << " pixels";
}

// A Windows icon file: a header, a 16-byte entry per image, the images.
void expect_ico_of_drawing(const std::string& what, std::string_view ico) {
  SCOPED_TRACE(what);
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(little_endian(ico, 0, 2), 0u) << "reserved";
  EXPECT_EQ(little_endian(ico, 2, 2), 1u) << "type (1 is an icon)";
  const std::vector<int> sizes{16, 24, 32, 48, 64, 256};
  ASSERT_EQ(little_endian(ico, 4, 2), sizes.size()) << "image count";
  ASSERT_GE(ico.size(), 6 + 16 * sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::size_t entry = 6 + 16 * i;
    const std::uint32_t stated = static_cast<std::uint32_t>(sizes[i] % 256);  // 0 stands for 256
    EXPECT_EQ(little_endian(ico, entry, 1), stated) << "width of image " << i;
    EXPECT_EQ(little_endian(ico, entry + 1, 1), stated) << "height of image " << i;
    EXPECT_EQ(little_endian(ico, entry + 4, 2), 1u) << "planes of image " << i;
    EXPECT_EQ(little_endian(ico, entry + 6, 2), 32u) << "bits per pixel of image " << i;
    const std::uint32_t length = little_endian(ico, entry + 8, 4), offset = little_endian(ico, entry + 12, 4);
    ASSERT_LE(std::uint64_t{offset} + length, ico.size()) << "image " << i << " lies past the end";
    expect_drawing_at_size(what + " image " + std::to_string(i), ico.substr(offset, length), sizes[i]);
  }
}

// An Apple icon file: "icns" and its length, then elements of a type and a
// length each; here each element a PNG file.
void expect_icns_of_drawing(const std::string& what, std::string_view icns) {
  SCOPED_TRACE(what);
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  EXPECT_EQ(big_endian(icns, 4), icns.size()) << "stated length";
  const std::vector<std::pair<std::string, int>> expected{
      {"icp4", 16}, {"ic11", 32}, {"icp5", 32}, {"ic12", 64},  {"ic07", 128},
      {"ic13", 256}, {"ic08", 256}, {"ic14", 512}, {"ic09", 512}};
  std::vector<std::pair<std::string, int>> found;
  for (std::size_t at = 8; at < icns.size();) {
    ASSERT_LE(at + 8, icns.size()) << "element head past the end";
    const std::string type(icns.substr(at, 4));
    const std::uint32_t length = big_endian(icns, at + 4);
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, icns.size()) << type << " lies past the end";
    const std::string_view png = icns.substr(at + 8, length - 8);
    const int side = png.size() >= 24 ? static_cast<int>(big_endian(png, 16)) : 0;
    found.emplace_back(type, side);
    expect_drawing_at_size(what + " " + type, png, side);
    at += length;
  }
  EXPECT_EQ(found, expected);
}

// How each of the settings' bundle icons is checked, by the end of its name.
void expect_bundle_icon(const std::string& name, std::string_view bytes) {
  if (name.ends_with(".ico")) return expect_ico_of_drawing(name, bytes);
  if (name.ends_with(".icns")) return expect_icns_of_drawing(name, bytes);
  // "<side>x<side>.png", or "<side>x<side>@2x.png" with twice the pixels each way.
  static const std::regex png_name(R"((\d+)x(\d+)(@2x)?\.png)");
  const std::string file = fs::path(name).filename().string();
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(file, parts, png_name) && parts[1] == parts[2])
      << name << ": no check for a file named so";
  const int side = std::stoi(parts[1]) * (parts[3].matched ? 2 : 1);
  expect_drawing_at_size(name, bytes, side);
}

TEST(BundleIcons, EachFileTheSettingsNameShowsTheDrawingInTheFormatItsNameSays) {
  const auto settings = zuvavir::desktop::make_app_context({}).settings;
  ASSERT_EQ(settings.bundle_icons.size(), 5u);
  for (const std::string& name : settings.bundle_icons) {
    const auto bytes = whole_file(desktop_dir / name);
    if (!bytes) {
      ADD_FAILURE() << desktop_dir / name << " is missing";
      continue;
    }
    expect_bundle_icon(name, *bytes);
  }
}

TEST(BundleIcons, WindowIconIsThePictureOfThe32PixelFile) {
  const auto bytes = whole_file(fs::path(ZUVAVIR_ICONS_DIR) / "32x32.png");
  ASSERT_TRUE(bytes) << "icons/32x32.png is missing";
  auto file = decode_png(*bytes);
  ASSERT_TRUE(file) << file.error();
  const zuvavir::desktop::WindowIcon icon = zuvavir::desktop::make_default_window_icon();
  ASSERT_EQ(file->rgba.size(), icon.size());
  EXPECT_TRUE(std::equal(icon.begin(), icon.end(), file->rgba.begin()));
}

}  // namespace
