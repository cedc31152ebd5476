// The page commands on a live session: the outline with references, element
// actions, point lookup, key presses, scrolling, the front tab, page text,
// evaluation, labelled screenshots and the live view. Each answers the
// command's JSON answer or its rejection text; the bodies in
// browser_commands.cc only read arguments.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "browser/browser_args.h"
#include "browser/cdp_session.h"

namespace qv::browser {

using PageAnswer = core::Result<json::value>;

asio::awaitable<PageAnswer> snapshot_page(SessionRef session, SnapshotArgs args);
asio::awaitable<PageAnswer> act_on_element(SessionRef session, ActArgs args);
asio::awaitable<PageAnswer> point_lookup(SessionRef session, PointArgs args);
asio::awaitable<PageAnswer> press_key(SessionRef session, KeyArgs args);
asio::awaitable<PageAnswer> scroll_page(SessionRef session, ScrollArgs args);
asio::awaitable<PageAnswer> bring_to_front(SessionRef session, std::optional<std::string> tab);
asio::awaitable<PageAnswer> page_text(SessionRef session, TextArgs args);
asio::awaitable<PageAnswer> evaluate_in_page(SessionRef session, EvalArgs args);
asio::awaitable<PageAnswer> screenshot_page(SessionRef session, ShotArgs args);
// No session: null.
asio::awaitable<PageAnswer> live_frame(SessionRef session, std::optional<std::uint64_t> since);

// The latest browser screenshot, for point lookups on its pixels: the tab
// it was of, CSS pixels per image pixel, and whether it was a full page.
struct ShotGeometry {
  std::optional<std::string> target;
  double scale = 0;
  bool full_page = false;
};
ShotGeometry shot_geometry();
void set_shot_geometry(ShotGeometry g);

}  // namespace qv::browser
