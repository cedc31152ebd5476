#include "browser/action_result.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/base64.h"
#include "media/image_decode.h"
#include "media/image_fit.h"
#include "testing/temp_dir.h"

namespace qv::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ActionResultJson, WritesAllKeysInOrder) {
  BrowserActionResult empty;
  EXPECT_EQ(action_result_json(empty),
            R"({"message":"","url_before":"","url":"","title":"","opened_tabs":[],"console":[],"network":[],)"
            R"("value":null,"thumb":null,"shot":null,"viewport":null,"point":null})");

  BrowserActionResult full;
  full.message = "clicked e7";
  full.url_before = "http://a.test/";
  full.url = "http://a.test/next";
  full.title = "Café \"Ünïcode\" — ok";
  full.opened_tabs = {BrowserTab{"T9", "New", "about:blank", std::nullopt}, BrowserTab{"T10", "Mine", "x", true}};
  full.console = {"[log] a\nb"};
  full.network = {"200 Document http://a.test/next"};
  full.value = "typed";
  full.thumb = "QUJD";
  full.shot = "/home/u/.quorvik/browser-shots/1-0.jpg";
  full.viewport = std::pair{1280.0, 800.0};
  full.point = std::pair{12.5, std::numeric_limits<double>::infinity()};
  EXPECT_EQ(action_result_json(full),
            R"({"message":"clicked e7","url_before":"http://a.test/","url":"http://a.test/next",)"
            R"("title":"Café \"Ünïcode\" — ok","opened_tabs":[{"id":"T9","title":"New","url":"about:blank"},)"
            R"({"id":"T10","title":"Mine","url":"x","mine":true}],"console":["[log] a\nb"],)"
            R"("network":["200 Document http://a.test/next"],"value":"typed","thumb":"QUJD",)"
            R"("shot":"/home/u/.quorvik/browser-shots/1-0.jpg","viewport":[1280.0,800.0],"point":[12.5,null]})");
}

struct Launches {
  std::vector<fs::path> dirs;
};

struct CounterCase {
  std::uint32_t counter;
  bool prunes;
};

class ShotStoreCounter : public ::testing::TestWithParam<CounterCase> {};

TEST_P(ShotStoreCounter, NamesTheFileAndPrunesEveryFiftieth) {
  qv::testing::TempDir tmp("qv-shots");
  core::ManualClock clock(1'765'000'000'123);
  Launches launches;
  ShotStore store(clock, [&](fs::path d) { launches.dirs.push_back(std::move(d)); });
  EXPECT_FALSE(store.write("jpeg")) << "no folder fixed yet";
  const fs::path dir = tmp / "home" / "browser-shots";
  EXPECT_TRUE(store.fix_dir(dir));
  EXPECT_FALSE(store.fix_dir(tmp / "other")) << "set once";
  store.set_counter(GetParam().counter);
  auto path = store.write("jpeg bytes");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (dir / ("1765000000123-" + std::to_string(GetParam().counter) + ".jpg")).string());
  std::ifstream in(*path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "jpeg bytes");
  EXPECT_EQ(launches.dirs, GetParam().prunes ? std::vector<fs::path>{dir} : std::vector<fs::path>{});
}

INSTANTIATE_TEST_SUITE_P(Table, ShotStoreCounter,
                         ::testing::Values(CounterCase{0, true}, CounterCase{49, false}, CounterCase{50, true},
                                           CounterCase{4294967295u, false}),
                         [](const auto& info) { return "Counter" + std::to_string(info.param.counter); });

TEST(ShotStore, FolderThatCannotBeMadeGivesNoShot) {
  qv::testing::TempDir tmp("qv-shots");
  core::ManualClock clock;
  ShotStore store(clock, [](fs::path) {});
  tmp.write("file", "x");
  store.fix_dir(tmp / "file" / "shots");
  EXPECT_FALSE(store.write("x")) << "a file where the folder should be";
}

TEST(PruneOldSnapshots, RemovesFilesOlderThanAWeekOnly) {
  qv::testing::TempDir tmp("qv-prune");
  const auto now = fs::file_time_type::clock::now();
  struct Entry {
    const char* name;
    fs::file_time_type::duration age;
    bool folder;
    bool kept;
  };
  const std::vector<Entry> entries = {
      {"old.jpg", kShotMaxAge + 1s, false, false},
      {"week.jpg", kShotMaxAge, false, true},
      {"fresh.jpg", 1h, false, true},
      {"future.jpg", -1h, false, true},
      {"old-folder", kShotMaxAge + 1h, true, true},
  };
  for (const auto& e : entries) {
    const fs::path p = tmp / e.name;
    if (e.folder) fs::create_directory(p);
    else tmp.write(e.name, "x");
    fs::last_write_time(p, now - e.age);
  }
  prune_old_snapshots(tmp, now);
  for (const auto& e : entries) EXPECT_EQ(fs::exists(tmp / e.name), e.kept) << e.name;
  prune_old_snapshots(tmp / "missing", now);  // nothing to list: nothing happens
}

std::string jpeg_of(std::uint32_t w, std::uint32_t h) {
  std::string rgb(static_cast<std::size_t>(w) * h * 3, '\0');
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<char>((i * 7) % 251);
  return *media::encode_jpeg_rgb(rgb, w, h, 80);
}

std::pair<std::uint32_t, std::uint32_t> size_of(std::string_view bytes) {
  auto img = media::decode_image(bytes);
  return img ? std::pair{img->width, img->height} : std::pair{0u, 0u};
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ThumbCase {
  const char* name;
  std::uint32_t width, height;
  double vw, vh;
  std::pair<std::uint32_t, std::uint32_t> thumb;
  std::pair<std::uint32_t, std::uint32_t> shot;
  bool shot_is_capture;
  std::pair<double, double> viewport;
};

class ActionThumbs : public ::testing::TestWithParam<ThumbCase> {};

TEST_P(ActionThumbs, ThumbnailAndShotSizes) {
  const auto& c = GetParam();
  qv::testing::TempDir tmp("qv-thumb");
  core::ManualClock clock;
  ShotStore store(clock, [](fs::path) {});
  store.fix_dir(tmp.path());
  const std::string capture = jpeg_of(c.width, c.height);
  auto t = make_action_thumb(capture, c.vw, c.vh, &store);
  ASSERT_TRUE(t.thumb);
  EXPECT_EQ(size_of(*core::base64_decode(*t.thumb)), c.thumb);
  EXPECT_EQ(t.viewport, c.viewport);
  ASSERT_TRUE(t.shot);
  const std::string shot = read_file(*t.shot);
  EXPECT_EQ(shot == capture, c.shot_is_capture);
  EXPECT_EQ(size_of(shot), c.shot);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ActionThumbs,
    ::testing::Values(ThumbCase{"Viewport1280", 1280, 800, 1280, 800, {320, 200}, {1280, 800}, true, {1280.0, 800.0}},
                      ThumbCase{"Exactly1600", 1600, 900, 1600, 900, {320, 180}, {1600, 900}, true, {1600.0, 900.0}},
                      ThumbCase{"Wider1601", 1601, 900, 1601, 900, {320, 180}, {1600, 899}, false, {1601.0, 900.0}},
                      ThumbCase{"DeviceScale2", 2560, 1600, 1280, 800, {320, 200}, {1600, 1000}, false, {1280.0, 800.0}},
                      ThumbCase{"NarrowNotEnlarged", 200, 100, 0, 0.5, {200, 100}, {200, 100}, true, {1.0, 1.0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ActionThumb, UndecodableCaptureAndNoShotsFolder) {
  qv::testing::TempDir tmp("qv-thumb");
  core::ManualClock clock;
  ShotStore store(clock, [](fs::path) {});
  store.fix_dir(tmp.path());
  auto bad = make_action_thumb("not an image", 1280, 800, &store);
  EXPECT_FALSE(bad.thumb);
  EXPECT_FALSE(bad.shot);
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "nothing written";

  auto no_store = make_action_thumb(jpeg_of(640, 400), 640, 400, nullptr);
  EXPECT_TRUE(no_store.thumb);
  EXPECT_FALSE(no_store.shot);
}

}  // namespace
}  // namespace qv::browser
