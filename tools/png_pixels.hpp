#pragma once
// A PNG file's image as plain 8-bit RGBA, read with libpng: for embedding an
// icon into the program and for checking icon files against their drawing.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace zuvavir::tools {

struct PngPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top-left pixel, 4 bytes a pixel, not premultiplied
};

std::expected<PngPixels, std::string> decode_png(const std::string& bytes);

}  // namespace zuvavir::tools
