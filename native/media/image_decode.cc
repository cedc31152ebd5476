/*
 * Turns the bytes of an image file into raw pixels: RGBA for PNG, JPEG, WebP, GIF and BMP, or RGB
 * for JPEG alone. After a check of the file size, decode_image picks the decoder from the leading
 * bytes. The decoders read the dimensions from the header and compare them with the caps before
 * the output is allocated, so a small file that claims huge dimensions is refused early. Over the
 * output cap a JPEG is scaled down where the other formats fail.
 */
#include "media/image_decode.h"

#include <png.h>
#include <stb_image.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <cstring>
#include <memory>

namespace qv::media {

namespace {

enum class Format { Png, Jpeg, Webp, Gif, Bmp, Unknown };

Format sniff(std::string_view b) {
  auto starts = [&](std::string_view p) { return b.size() >= p.size() && b.substr(0, p.size()) == p; };
  if (starts("\x89PNG\r\n\x1a\n")) return Format::Png;
  if (starts("\xFF\xD8\xFF")) return Format::Jpeg;
  if (starts("GIF87a") || starts("GIF89a")) return Format::Gif;
  // RIFF is a general container: bytes 4 to 7 hold a length and the type follows at 8, so 12 bytes
  // are needed to tell WebP from, say, a WAV file.
  if (b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP") return Format::Webp;
  if (starts("BM")) return Format::Bmp;
  return Format::Unknown;
}

std::string too_large(std::uint64_t w, std::uint64_t h) {
  return "image is too large (" + std::to_string(w) + "x" + std::to_string(h) + " pixels)";
}

struct TjHandle {
  tjhandle h;
  explicit TjHandle(tjhandle handle) : h(handle) {}
  ~TjHandle() { if (h) tjDestroy(h); }
};

// Decodes a JPEG into `format` pixels, scaled by the smallest libjpeg factor
// that brings it under the pixel cap.
core::Result<std::string> decode_jpeg(std::string_view bytes, const DecodeCaps& caps, int pixel_format, int channels,
                                      std::uint32_t& w, std::uint32_t& h) {
  TjHandle tj(tjInitDecompress());
  if (!tj.h) return core::err(tjGetErrorStr2(nullptr));
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (tjDecompressHeader3(tj.h, data, static_cast<unsigned long>(bytes.size()), &width, &height, &subsamp,
                          &colorspace) != 0)
    return core::err(tjGetErrorStr2(tj.h));
  // Widened before multiplying: 50000 x 50000 is 2.5 billion, more than a 32-bit int holds.
  // max_jpeg_pixels limits the source, max_pixels the result.
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > caps.max_jpeg_pixels) return core::err(too_large(width, height));
  int sw = width, sh = height;
  if (pixels > caps.max_pixels) {
    int count = 0;
    tjscalingfactor* factors = tjGetScalingFactors(&count);
    bool found = false;
    std::uint64_t best = 0;
    // Keeps the largest size that fits. With max_pixels at 10 million, a 6000x4000 image gives
    // 4500x3000 at 3/4 (13.5 million, too many), 3750x2500 at 5/8 (9.375 million, kept) and
    // 3000x2000 at 1/2 (fits but is smaller). Enlarging factors drop out by themselves, as the
    // full size is already over the cap.
    for (int i = 0; i < count; ++i) {
      int cw = TJSCALED(width, factors[i]), ch = TJSCALED(height, factors[i]);
      std::uint64_t p = static_cast<std::uint64_t>(cw) * static_cast<std::uint64_t>(ch);
      if (p <= caps.max_pixels && p > best) {
        best = p;
        sw = cw;
        sh = ch;
        found = true;
      }
    }
    if (!found) return core::err(too_large(width, height));
  }
  std::string out(static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh) * static_cast<std::size_t>(channels), '\0');
  // The pitch of 0 means tightly packed rows, which matches the size of `out`.
  if (tjDecompress2(tj.h, data, static_cast<unsigned long>(bytes.size()), reinterpret_cast<unsigned char*>(out.data()),
                    sw, 0, sh, pixel_format, 0) != 0) {
    // Warnings (a truncated file, say) still leave a usable image.
    if (tjGetErrorCode(tj.h) != TJERR_WARNING) return core::err(tjGetErrorStr2(tj.h));
  }
  w = static_cast<std::uint32_t>(sw);
  h = static_cast<std::uint32_t>(sh);
  return out;
}

core::Result<RgbaImage> decode_png(std::string_view bytes, const DecodeCaps& caps) {
  png_image img;
  // libpng's simplified API wants the struct zeroed, with the version set, before the first call.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return core::err(img.message);
  struct Free {
    png_image* i;
    ~Free() { png_image_free(i); }
  } guard{&img};
  if (static_cast<std::uint64_t>(img.width) * img.height > caps.max_pixels)
    return core::err(too_large(img.width, img.height));
  // Must come before PNG_IMAGE_SIZE, which works out the buffer size from the format. It also
  // makes libpng convert palette, grey or 16-bit input to 8-bit RGBA.
  img.format = PNG_FORMAT_RGBA;
  RgbaImage out{img.width, img.height, std::string(PNG_IMAGE_SIZE(img), '\0')};
  if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) return core::err(img.message);
  return out;
}

core::Result<RgbaImage> decode_webp(std::string_view bytes, const DecodeCaps& caps) {
  int w = 0, h = 0;
  auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (!WebPGetInfo(data, bytes.size(), &w, &h)) return core::err("invalid WebP data");
  if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > caps.max_pixels)
    return core::err(too_large(w, h));
  RgbaImage out{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                std::string(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, '\0')};
  if (!WebPDecodeRGBAInto(data, bytes.size(), reinterpret_cast<uint8_t*>(out.pixels.data()), out.pixels.size(), w * 4))
    return core::err("invalid WebP data");
  return out;
}

core::Result<RgbaImage> decode_stb(std::string_view bytes, const DecodeCaps& caps) {
  int w = 0, h = 0, comp = 0;
  auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  if (!stbi_info_from_memory(data, len, &w, &h, &comp)) return core::err(stbi_failure_reason());
  if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > caps.max_pixels)
    return core::err(too_large(w, h));
  // The 4 forces RGBA output whatever the file holds; `comp` still reports the file's own channel
  // count. For an animated GIF this call returns the first frame. The buffer comes from stb, so
  // the pixels are copied into the string and the deleter frees the original.
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> px(stbi_load_from_memory(data, len, &w, &h, &comp, 4),
                                                          &stbi_image_free);
  if (!px) return core::err(stbi_failure_reason());
  return RgbaImage{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                   std::string(reinterpret_cast<const char*>(px.get()),
                               static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4)};
}

}  // namespace

core::Result<RgbaImage> decode_image(std::string_view bytes, const DecodeCaps& caps) {
  if (bytes.size() > kMaxImageFileBytes) return core::err("image file is too large");
  switch (sniff(bytes)) {
    case Format::Png: return decode_png(bytes, caps);
    case Format::Webp: return decode_webp(bytes, caps);
    case Format::Gif:
    case Format::Bmp: return decode_stb(bytes, caps);
    case Format::Jpeg: {
      RgbaImage img;
      auto px = decode_jpeg(bytes, caps, TJPF_RGBA, 4, img.width, img.height);
      if (!px) return core::err(std::move(px).error());
      img.pixels = std::move(*px);
      return img;
    }
    case Format::Unknown: break;
  }
  return core::err("The image format could not be determined");
}

// Does not sniff the format: other data fails when the JPEG header is read. The result has three
// bytes per pixel and goes through the same downscaling as a JPEG in decode_image.
core::Result<RgbImage> decode_jpeg_rgb(std::string_view bytes, const DecodeCaps& caps) {
  if (bytes.size() > kMaxImageFileBytes) return core::err("image file is too large");
  RgbImage img;
  auto px = decode_jpeg(bytes, caps, TJPF_RGB, 3, img.width, img.height);
  if (!px) return core::err(std::move(px).error());
  img.pixels = std::move(*px);
  return img;
}

}  // namespace qv::media
