// A small straight-alpha RGBA image: rows from the top, 4 bytes per pixel in
// the order red, green, blue, alpha.
#pragma once

#include <cstdint>
#include <vector>

namespace qv::core {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  bool operator==(const RgbaImage&) const = default;
};

}  // namespace qv::core
