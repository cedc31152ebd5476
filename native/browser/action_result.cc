#include "browser/action_result.h"

#include <cmath>
#include <system_error>
#include <thread>

#include "core/base64.h"
#include "core/data_dirs.h"
#include "core/fs.h"
#include "core/utf8.h"
#include "media/image_decode.h"
#include "media/image_fit.h"

namespace qv::browser {

namespace fs = std::filesystem;

namespace {

json::value optional_text(const std::optional<std::string>& s) { return s ? json::value(*s) : json::value(nullptr); }

json::value number_pair(const std::optional<std::pair<double, double>>& p) {
  if (!p) return nullptr;
  auto number = [](double d) { return std::isfinite(d) ? json::value(d) : json::value(nullptr); };
  return json::array{number(p->first), number(p->second)};
}

json::array texts(const std::vector<std::string>& lines) {
  json::array a;
  for (const auto& l : lines) a.emplace_back(l);
  return a;
}

}  // namespace

std::string action_result_json(const BrowserActionResult& r) {
  json::object o;
  o["message"] = r.message;
  o["url_before"] = r.url_before;
  o["url"] = r.url;
  o["title"] = r.title;
  o["opened_tabs"] = tabs_json(r.opened_tabs);
  o["console"] = texts(r.console);
  o["network"] = texts(r.network);
  o["value"] = optional_text(r.value);
  o["thumb"] = optional_text(r.thumb);
  o["shot"] = optional_text(r.shot);
  o["viewport"] = number_pair(r.viewport);
  o["point"] = number_pair(r.point);
  return core::to_json(o);
}

asio::awaitable<std::optional<std::string>> cdp_capture_jpeg(SessionRef session, std::string cdp_session) {
  json::object params;
  params["format"] = "jpeg";
  params["quality"] = 80;
  auto reply = co_await cdp_call(session, "Page.captureScreenshot", std::move(params), std::move(cdp_session));
  if (!reply || !reply->is_object()) co_return std::nullopt;
  const json::value* data = reply->get_object().if_contains("data");
  if (!data || !data->is_string()) co_return std::nullopt;
  co_return core::base64_decode(std::string_view(data->get_string()));
}

// ---- shot store

ShotStore::ShotStore(core::Clock& clock, PruneLauncher launch) : clock_(clock), launch_(std::move(launch)) {
  if (!launch_) {
    launch_ = [](fs::path dir) {
      try {
        std::thread([dir = std::move(dir)] { prune_old_snapshots(dir, fs::file_time_type::clock::now()); }).detach();
      } catch (const std::system_error&) {
        // No thread for the prune this time; the next 50th write tries again.
      }
    };
  }
}

bool ShotStore::fix_dir(fs::path dir) {
  std::lock_guard lock(mu_);
  if (dir_) return false;
  dir_ = std::move(dir);
  return true;
}

bool ShotStore::enabled() const {
  std::lock_guard lock(mu_);
  return dir_.has_value();
}

std::optional<fs::path> ShotStore::dir() const {
  std::lock_guard lock(mu_);
  return dir_;
}

std::optional<std::string> ShotStore::write(std::string_view jpeg) {
  auto folder = dir();
  if (!folder) return std::nullopt;
  if (!core::ensure_private_dir(*folder)) return std::nullopt;
  const std::uint64_t ms = clock_.now_ms();
  if (ms == 0) return std::nullopt;  // before 1970
  const std::uint32_t n = counter_.fetch_add(1);
  const fs::path path = *folder / (std::to_string(ms) + "-" + std::to_string(n) + ".jpg");
  if (!core::write_file_atomic(path.string(), jpeg)) return std::nullopt;
  if (n % 50 == 0) launch_(*folder);
  return core::utf8_sanitize(path.string());
}

ShotStore& global_shot_store() {
  static ShotStore store(core::system_clock());
  return store;
}

void prune_old_snapshots(const fs::path& dir, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    const auto written = it->last_write_time(entry_ec);
    if (entry_ec || written > now) continue;
    if (now - written <= kShotMaxAge) continue;
    // remove() of a non-empty folder fails and an empty one is kept by
    // checking the type first: only files go.
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    fs::remove(it->path(), entry_ec);
  }
}

// ---- thumbnail job

namespace {

media::RgbImage to_rgb(const media::RgbaImage& rgba) {
  media::RgbImage rgb;
  rgb.width = rgba.width;
  rgb.height = rgba.height;
  const std::size_t pixels = static_cast<std::size_t>(rgba.width) * rgba.height;
  rgb.pixels.resize(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    rgb.pixels[i * 3] = rgba.pixels[i * 4];
    rgb.pixels[i * 3 + 1] = rgba.pixels[i * 4 + 1];
    rgb.pixels[i * 3 + 2] = rgba.pixels[i * 4 + 2];
  }
  return rgb;
}

}  // namespace

ActionThumb make_action_thumb(std::string jpeg, double viewport_width, double viewport_height, ShotStore* store) {
  ActionThumb out;
  // The decoder may use up to 512 MiB for the picture.
  media::DecodeCaps caps;
  caps.max_pixels = (512ull << 20) / 4;
  auto decoded = media::decode_image(jpeg, caps);
  if (!decoded) return out;
  media::RgbImage picture = to_rgb(*decoded);
  decoded->pixels.clear();
  const bool wide = picture.width > kShotMaxWidth;
  if (wide) {
    std::uint32_t w = 0, h = 0;
    picture.pixels = media::downscale_to_fit(picture.pixels, picture.width, picture.height, 3, kShotMaxWidth,
                                             picture.height, w, h);
    picture.width = w;
    picture.height = h;
  }
  if (auto thumb = media::reencode_jpeg(picture, kThumbMaxWidth, 60)) {
    out.thumb = core::base64_encode(thumb->bytes);
    out.viewport = {std::max(viewport_width, 1.0), std::max(viewport_height, 1.0)};
  }
  if (!store) return out;
  if (!wide) {
    out.shot = store->write(jpeg);  // the browser's own bytes, unchanged
  } else if (auto shot = media::reencode_jpeg(picture, kShotMaxWidth, 80)) {
    out.shot = store->write(shot->bytes);
  }
  return out;
}

}  // namespace qv::browser
