/*
 * Encodes a picture as PNG in memory through libpng. encode_png() owns the libpng structures and
 * the output bytes, while write_png() makes the calls that may jump out on an error and reports
 * success as a bool. The compressed bytes arrive piecewise through the append() callback.
 */
#include "kinemora/vlm/png.hpp"

#include <png.h>

#include <csetjmp>
#include <stdexcept>

namespace kinemora::vlm {
namespace {

void append(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<PngBytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

void flush(png_structp) {}
// Drops libpng's warnings; errors still go to its default handler, which jumps back to
// write_png().
void quiet(png_structp, png_const_charp) {}

// libpng reports errors by longjmp back here, so this frame holds nothing
// with a destructor. False when libpng gave up.
bool write_png(png_structp png, png_infop info, const Image& img, PngBytes* out) {
  // Returns 0 when first set and non-zero after a jump, so it must come before the calls below
  // that can fail.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, append, flush);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(img.width) * 3;
  for (int y = 0; y < img.height; ++y) {
    png_write_row(png, img.rgb.data() + static_cast<std::size_t>(y) * stride);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

PngBytes encode_png(const Image& img) {
  if (img.width <= 0 || img.height <= 0) throw std::runtime_error("PNG encoding failed: empty picture");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quiet);
  if (png == nullptr) throw std::runtime_error("PNG encoding failed: out of memory");
  png_infop info = png_create_info_struct(png);
  PngBytes out;
  // Failure is carried as a flag, so both structures are released on either path before anything
  // is thrown; a null `info` skips the writing altogether.
  const bool ok = info != nullptr && write_png(png, info, img, &out);
  png_destroy_write_struct(&png, &info);
  if (!ok) throw std::runtime_error("PNG encoding failed");
  return out;
}

}  // namespace kinemora::vlm
