// browser_screenshot and browser_frame: pictures of a tab for the model
// (optionally labelled with references) and for the user's live view.
#include <mutex>

#include "browser/action_result.h"
#include "browser/cdp_events.h"
#include "browser/json_fields.h"
#include "browser/page_commands.h"
#include "browser/page_eval.h"
#include "browser/page_rules.h"
#include "browser/page_scripts.h"
#include "browser/tabs.h"
#include "browser/timing.h"
#include "core/base64.h"
#include "core/runtime.h"
#include "media/image_decode.h"
#include "media/image_fit.h"

// GCC 12 takes Asio's recycled coroutine frames, allocated and freed by the
// frame's own operators once inlined, for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qv::browser {

namespace {

constexpr std::uint32_t kLiveMaxSide = 1280;
constexpr int kLiveQuality = 60;

std::mutex shot_mu;
ShotGeometry shot_record;

// Image work runs on the blocking pool, never on the runtime's threads.
// (A named job, not a lambda inside the co_await: GCC 12 destroys such
// temporaries twice.)
template <class F>
asio::awaitable<core::Result<std::invoke_result_t<F>>> off_runtime(F job) {
  if (core::Runtime* rt = core::Runtime::current()) {
    auto done = co_await rt->blocking(std::move(job));
    co_return done;
  }
  co_return job();
}

std::optional<media::ReencodedJpeg> reencode_live_frame(const std::string& jpeg) {
  auto image = media::decode_jpeg_rgb(jpeg);
  if (!image) return std::nullopt;
  return media::reencode_jpeg(*image, kLiveMaxSide, kLiveQuality);
}

}  // namespace

ShotGeometry shot_geometry() {
  std::lock_guard lock(shot_mu);
  return shot_record;
}

void set_shot_geometry(ShotGeometry g) {
  std::lock_guard lock(shot_mu);
  shot_record = std::move(g);
}

asio::awaitable<PageAnswer> screenshot_page(SessionRef s, ShotArgs args) {
  auto tab = co_await cdp_current_tab(s, args.tab);
  if (!tab) co_return core::err(std::move(tab).error());
  const std::string cdp = tab->cdp_session;
  const bool labels = args.labels.value_or(false);
  const bool full = args.full_page.value_or(false);
  // Whatever the overlay still shows (an action's highlight, a layer of an
  // unfinished screenshot) stays out of the picture.
  (void)co_await cdp_evaluate(s, cdp, std::string(page_script("labels_clear")));
  if (labels) {
    // Numbers first, so every label names a reference the commands accept.
    (void)co_await cdp_evaluate(s, cdp, page_script_call("snapshot", page_script_call("registry")));
    (void)co_await cdp_evaluate(s, cdp, page_script_call("labels_draw", page_script("overlay_host")));
  }
  json::object params;
  params["format"] = "png";
  if (full) params["captureBeyondViewport"] = true;
  auto reply = co_await cdp_call(s, "Page.captureScreenshot", std::move(params), cdp);
  if (labels) (void)co_await cdp_evaluate(s, cdp, std::string(page_script("labels_remove")));
  if (!reply) co_return core::err(std::move(reply).error());
  const json::value* data = reply->is_object() ? reply->get_object().if_contains("data") : nullptr;
  if (!data || !data->is_string()) co_return core::err("the screenshot returned no data");
  auto png = core::base64_decode(data->get_string());
  if (!png) co_return core::err("failed to decode the screenshot data: not valid base64");
  auto fit = [bytes = std::move(*png)] { return media::encode_image_for_conversation(bytes); };
  auto fitted = co_await off_runtime(std::move(fit));
  if (!fitted) co_return core::err(std::move(fitted).error());
  if (!*fitted) co_return core::err(std::move(*fitted).error());
  media::FittedImage image = std::move(**fitted);

  auto width = co_await cdp_evaluate(
      s, cdp, full ? "Math.max(document.documentElement.scrollWidth, innerWidth)" : "innerWidth");
  if (width && width->is_number() && image.width != 0) {
    set_shot_geometry({tab->target_id, width->to_number<double>() / image.width, full});
  }
  json::object shot;
  shot["base64"] = std::move(image.base64);
  shot["mime"] = std::move(image.mime);
  shot["width"] = image.width;
  shot["height"] = image.height;
  co_return json::value(std::move(shot));
}

asio::awaitable<PageAnswer> live_frame(SessionRef s, std::optional<std::uint64_t> since) {
  if (!s) co_return json::value(nullptr);
  s->live_requested_at.set(s->clock.steady_now());
  auto tab = co_await cdp_current_tab(s, std::nullopt);
  if (!tab) co_return core::err(std::move(tab).error());
  const auto running = s->screencast_target.get();
  if (!running || running->first != tab->target_id) {
    if (running) (void)co_await cdp_call(s, "Page.stopScreencast", json::object(), running->second);
    json::object params;
    params["format"] = "jpeg";
    params["quality"] = kLiveQuality;
    params["maxWidth"] = kLiveMaxSide;
    params["maxHeight"] = kLiveMaxSide;
    params["everyNthFrame"] = 1;
    auto started = co_await cdp_call(s, "Page.startScreencast", std::move(params), tab->cdp_session);
    // A second start racing the first finds it running, which is all it wants.
    if (!started && started.error().find("already active") == std::string::npos) {
      co_return core::err(std::move(started).error());
    }
    s->screencast_target.set(std::pair{tab->target_id, tab->cdp_session});
    // The screencast gets the freshness time to deliver its first frame.
    s->last_frame_at.set(s->clock.steady_now());
  }
  const auto last = s->last_frame_at.get();
  if (!last || s->clock.steady_now() - *last > browser_timing().live_fresh) {
    // A static page sends no frames: a plain capture stands in.
    if (auto jpeg = co_await cdp_capture_jpeg(s, tab->cdp_session)) {
      auto reencode = [bytes = std::move(*jpeg)] { return reencode_live_frame(bytes); };
      auto frame = co_await off_runtime(std::move(reencode));
      if (frame && *frame) {
        s->latest_frame.with([&](std::optional<LiveFrame>& slot) {
          slot = LiveFrame{core::base64_encode((*frame)->bytes), next_frame_seq(), (*frame)->width,
                           (*frame)->height};
        });
      }
    }
    // A failing capture is tried again only after the freshness time.
    s->last_frame_at.set(s->clock.steady_now());
  }
  auto frame = s->latest_frame.get();
  if (!frame || (since && frame->seq <= *since)) co_return json::value(nullptr);
  json::object answer;
  answer["seq"] = frame->seq;
  answer["data"] = std::move(frame->data);
  answer["width"] = frame->width;
  answer["height"] = frame->height;
  answer["tab"] = tab->target_id;
  answer["headless"] = s->headless;
  co_return json::value(std::move(answer));
}

}  // namespace qv::browser
