/*
 * Decodes a PNG held in memory in two libpng steps: reading the header gives the dimensions that
 * size the buffer, then the second step fills it, and a failure in either returns libpng's
 * message.
 */
#include "png_pixels.hpp"

#include <png.h>

#include <memory>

namespace zuvavir::tools {

std::expected<PngPixels, std::string> decode_png(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Frees what libpng holds for the image on every way out.
  std::unique_ptr<png_image, void (*)(png_image*)> held(&image, png_image_free);
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return std::unexpected(std::string("not a PNG file: ") + image.message);
  }
  // Must precede PNG_IMAGE_SIZE, which depends on the format: 32 x 32 in RGBA needs 32 * 32 * 4 =
  // 4096 bytes.
  image.format = PNG_FORMAT_RGBA;
  PngPixels pixels{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, pixels.rgba.data(), 0, nullptr)) {
    return std::unexpected(std::string("cannot read the PNG image: ") + image.message);
  }
  return pixels;
}

}  // namespace zuvavir::tools
