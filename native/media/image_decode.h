// Decoding of image files (PNG, JPEG, WebP, GIF first frame, BMP) into 8-bit
// RGBA, with caps on the input size and on the decoded pixels so a hostile
// file cannot make us allocate without bound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::media {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string pixels;  // width × height × 4 bytes, rows top to bottom
};

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string pixels;  // width × height × 3 bytes
};

// Largest input file we decode.
inline constexpr std::uint64_t kMaxImageFileBytes = 256ull << 20;
// Largest image we decode at full size (256 MiB of RGBA).
inline constexpr std::uint64_t kMaxDecodedPixels = 64ull << 20;
// Largest JPEG we accept at all; beyond kMaxDecodedPixels it is decoded
// scaled down by libjpeg, which costs nothing for a model-sized result.
inline constexpr std::uint64_t kMaxJpegPixels = 200ull * 1000 * 1000;

struct DecodeCaps {
  std::uint64_t max_pixels = kMaxDecodedPixels;
  std::uint64_t max_jpeg_pixels = kMaxJpegPixels;
};

// The decoded image, or the decoder's description of the failure.
core::Result<RgbaImage> decode_image(std::string_view bytes, const DecodeCaps& caps = {});

// JPEG only (the format is fixed, not sniffed).
core::Result<RgbImage> decode_jpeg_rgb(std::string_view bytes, const DecodeCaps& caps = {});

}  // namespace qv::media
