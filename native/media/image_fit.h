// Fitting images into a model conversation: shrink and re-encode as JPEG
// until the file is at most 576 KiB (786,432 base64 characters).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "media/image_decode.h"

namespace qv::media {

inline constexpr std::uint32_t kFitLongestSide = 2000;
inline constexpr std::uint64_t kFitArea = 1048576;
inline constexpr std::uint32_t kFitSideFloor = 128;
inline constexpr std::uint64_t kFitByteLimit = 589824;
inline constexpr std::uint64_t kFitPayloadLimit = 786432;

struct FittedImage {
  std::string base64;
  std::string mime;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size a fitted JPEG may have; conversations allow kFitByteLimit.
struct FitLimits {
  std::uint64_t byte_limit = kFitByteLimit;
};

// RGBA pixels (consumed) → a JPEG that fits, trying qualities 85, 70, 50, 40
// at each size and halving the longest side down to 128 px.
core::Result<FittedImage> fit_image_to_payload(std::uint32_t width, std::uint32_t height, std::string pixels,
                                               const FitLimits& limits = {});

// Image file bytes of any supported format → the same result.
core::Result<FittedImage> encode_image_for_conversation(std::string_view bytes);

// Resizes to fit a box, keeping the aspect ratio; a box filter in which every
// source pixel lands in exactly one target pixel. `channels` is 3 or 4.
std::string downscale_to_fit(const std::string& pixels, std::uint32_t width, std::uint32_t height, int channels,
                             std::uint32_t box_w, std::uint32_t box_h, std::uint32_t& out_w, std::uint32_t& out_h);

// A baseline JPEG of RGB pixels, or the encoder's error text.
core::Result<std::string> encode_jpeg_rgb(const std::string& rgb, std::uint32_t width, std::uint32_t height,
                                          int quality);

struct ReencodedJpeg {
  std::string bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Narrows to `max_width` when wider and encodes at `quality`; nothing when
// the encoder fails.
std::optional<ReencodedJpeg> reencode_jpeg(const RgbImage& image, std::uint32_t max_width, int quality);

}  // namespace qv::media
