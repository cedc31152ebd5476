/*
 * Drives the tray code against a menu that records each successful operation as a line of text,
 * then compares those lines with the expected order. Most sync cases build on one shared list, the
 * twelve operations that a model without attention or boards produces; icon and submenu operations
 * are looked for after that prefix. The autostart case goes through process-wide state, so it
 * installs a tray and services first and clears both at the end. The login cases check one wait
 * decision each, from elapsed time and whether a tray host is present.
 */
#include "desktop/tray.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "desktop/desktop_commands.h"
#include "desktop/desktop_test_support.h"
#include "desktop/login_wait.h"
#include "testing/temp_home.h"

namespace qv::desktop {
namespace {

// A menu that writes down each operation and fails the one numbered
// `fail_at` (1-based; 0 never).
class FakeMenu final : public platform::TrayMenu {
 public:
  std::vector<std::string> ops;
  int fail_at = 0;

  core::Status set_text(std::string_view id, std::string_view text) override {
    return op("text " + std::string(id) + "=" + std::string(text));
  }
  core::Status set_enabled(std::string_view id, bool on) override {
    return op("enabled " + std::string(id) + "=" + (on ? "1" : "0"));
  }
  core::Status set_checked(std::string_view id, bool on) override {
    return op("checked " + std::string(id) + "=" + (on ? "1" : "0"));
  }
  core::Status set_tooltip(std::string_view t) override { return op("tooltip " + std::string(t)); }
  core::Status set_attention_icon(bool on) override { return op(std::string("icon ") + (on ? "dot" : "plain")); }
  core::Status clear_submenu() override { return op("clear"); }
  core::Status append_submenu_entry(const platform::TrayMenuEntry& e) override {
    // A separator is written as "-" whatever its id, and a disabled entry gets " (off)" appended,
    // so one line shows kind, id and enabled state together.
    return op("append " + (e.kind == platform::TrayMenuEntry::Kind::Separator ? std::string("-") : e.id) +
              (e.enabled ? "" : " (off)"));
  }
  core::Status set_submenu_text(std::string_view t) override { return op("title " + std::string(t)); }
  core::Status insert_submenu(std::size_t i) override { return op("insert " + std::to_string(i)); }
  core::Status remove_submenu() override { return op("remove"); }

 private:
  core::Status op(std::string line) {
    // A refused operation is not recorded, so the count stays put and later calls on the same menu
    // fail too. With fail_at 11, ten lines are kept and the eleventh call answers the error. Zero
    // never matches, because the left side starts at 1.
    if (static_cast<int>(ops.size()) + 1 == fail_at) return core::err("failed to receive message");
    ops.push_back(std::move(line));
    return core::ok_status();
  }
};

// Values are given in declaration order, so a new field in TrayMenuModel shifts them. Notices,
// attention and boards are left absent or false, which keeps icon and submenu operations out of a
// first sync.
TrayMenuModel model() {
  return {"Quorvik", {"Stop 2 running sessions", true}, {"Scheduled tasks: no active tasks", true},
          {"Allow remote control · Online", true, true}, std::nullopt, {"Check for updates…", true}, false,
          std::nullopt};
}

class Tray : public ::testing::Test {
 protected:
  // Declared before tray_, whose initializer copies this pointer; the fixture keeps its own share
  // to read the recorded lines.
  std::shared_ptr<FakeMenu> menu_ = std::make_shared<FakeMenu>();
  TrayState tray_{menu_};
};

// The fixed part of a sync, in order. The model has no notices, yet two lines still appear for
// them: a placeholder text and a disabled state.
const std::vector<std::string> kSyncOps{
    "tooltip Quorvik", "text runs=Stop 2 running sessions", "enabled runs=1",
    "text tasks=Scheduled tasks: no active tasks", "enabled tasks=1", "text remote=Allow remote control · Online",
    "enabled remote=1", "checked remote=1", "text notices=No unread notifications", "enabled notices=0",
    "text update=Check for updates…", "enabled update=1"};

class TrayFailingAt : public ::testing::TestWithParam<int> {};

// The sync stops at the failing operation with its text; the earlier changes
// stay and the tray counts as synced all the same.
TEST_P(TrayFailingAt, StopsThereAndKeepsWhatChanged) {
  auto menu = std::make_shared<FakeMenu>();
  menu->fail_at = GetParam();
  TrayState tray(menu);
  auto st = tray.sync(model());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "failed to receive message");
  // The parameter is 1-based, so the expected list holds one line fewer: 1 expects an empty list,
  // 11 expects ten lines ending with "enabled notices=0".
  EXPECT_EQ(menu->ops, std::vector<std::string>(kSyncOps.begin(), kSyncOps.begin() + GetParam() - 1));
  EXPECT_TRUE(tray.synced());
}

// 1: the tooltip, 11: the update item's text, 12: its enabled state.
INSTANTIATE_TEST_SUITE_P(Steps, TrayFailingAt, ::testing::Values(1, 11, 12));

TEST_F(Tray, AttentionAndBoardsChangeOnlyWhenTheyDiffer) {
  auto m = model();
  m.attention = true;
  // The three items cover the three id forms: an open entry, an empty id that becomes a separator,
  // and a disabled run entry. The expected lines show that ids reach the menu with "board:" in
  // front.
  m.boards = TrayBoards{"Boards", {{"open:a", "● A · ok", true}, {"", "", false}, {"run:a#x", "    Build", false}}};
  ASSERT_TRUE(tray_.sync(m));
  // Skips the twelve fixed lines. The successful sync asserted just before is what makes this
  // offset valid.
  std::vector<std::string> tail(menu_->ops.begin() + static_cast<long>(kSyncOps.size()), menu_->ops.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"icon dot", "clear", "append board:open:a", "append -",
                                            "append board:run:a#x (off)", "title Boards", "insert 8"}));
  menu_->ops.clear();
  ASSERT_TRUE(tray_.sync(m));
  EXPECT_EQ(menu_->ops, kSyncOps) << "the same model again: icon and submenu untouched";

  menu_->ops.clear();
  m.boards->text = "Other title";
  ASSERT_TRUE(tray_.sync(m));
  tail.assign(menu_->ops.begin() + static_cast<long>(kSyncOps.size()), menu_->ops.end());
  EXPECT_EQ(tail.back(), "title Other title") << "the title is part of the signature (a language change)";

  menu_->ops.clear();
  // A changed enabled flag alone must alter the signature, so the submenu is cleared and filled
  // again.
  m.boards->items[0].enabled = false;
  ASSERT_TRUE(tray_.sync(m));
  tail.assign(menu_->ops.begin() + static_cast<long>(kSyncOps.size()), menu_->ops.end());
  EXPECT_EQ(tail.front(), "clear");
  EXPECT_EQ(tail.back(), "title Other title") << "already in the menu: not inserted again";

  menu_->ops.clear();
  // A section with no items counts as no section: the submenu is taken out of the menu, without
  // being cleared first.
  m.boards->items.clear();
  m.attention = false;
  ASSERT_TRUE(tray_.sync(m));
  tail.assign(menu_->ops.begin() + static_cast<long>(kSyncOps.size()), menu_->ops.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"icon plain", "remove"}));
  menu_->ops.clear();
  // Going from an empty section to an absent one is no change, since both have no signature.
  m.boards.reset();
  ASSERT_TRUE(tray_.sync(m));
  EXPECT_EQ(menu_->ops, kSyncOps) << "no section while none is shown: nothing to remove";
}

TEST_F(Tray, LabelsSetTheIdleTextsOnlyUntilTheFirstSync) {
  const TrayLabels zh{"显示主窗口", "新建会话", "没有正在运行的会话", "定时任务", "允许远程控制", "开机自启动", "检查更新…",
                      "设置…", "退出 Quorvik", "没有未读提醒"};
  ASSERT_TRUE(tray_.set_labels(zh));
  // Before the first sync each of the ten labels is written. Afterwards only five are, because the
  // texts of runs, tasks, remote, notices and update then belong to the model and a label would
  // overwrite live state.
  EXPECT_EQ(menu_->ops.size(), 10u);
  EXPECT_EQ(menu_->ops.back(), "text update=检查更新…");
  ASSERT_TRUE(tray_.sync(model()));
  menu_->ops.clear();
  ASSERT_TRUE(tray_.set_labels(zh));
  EXPECT_EQ(menu_->ops, (std::vector<std::string>{"text show=显示主窗口", "text new-chat=新建会话",
                                                  "text autostart=开机自启动", "text settings=设置…",
                                                  "text quit=退出 Quorvik"}));
}

TEST(TrayMenu, ThirteenEntriesWithTheBoardsSlotAtEight) {
  const auto entries = tray_menu_entries(true);
  ASSERT_EQ(entries.size(), 13u);
  EXPECT_EQ(entries[7].id, "notices");
  // Index 8 is the value of kBoardsIndex, the position passed to the menu when the boards submenu
  // is inserted. At start a separator stands there, right after notices.
  EXPECT_EQ(entries[8].kind, platform::TrayMenuEntry::Kind::Separator);
  EXPECT_EQ(entries[9].id, "update");
  EXPECT_TRUE(entries[6].checked);
  EXPECT_EQ(entries[10].text, "Settings\u2026");
}

// Launch at login that fails to enable: the page and the check mark still
// learn the state read back, and the facility's error is answered.
TEST(SetAutostart, AFailedChangeStillReportsTheStateReadBack) {
  qv::testing::TempHome home("qv-autostart-fail");
  // A file where the autostart folder should be.
  std::filesystem::create_directories(home / ".config");
  // A regular file at this path keeps a directory of the same name from being created, which makes
  // enabling fail.
  std::ofstream(home / ".config" / "autostart") << "in the way";
  auto& host = test_app_host();
  // Empties the host's record, so the later comparison sees just what this call reports.
  host.take();
  auto menu = std::make_shared<FakeMenu>();
  install_tray_state(std::make_shared<TrayState>(menu));
  DesktopServices services;
  services.autostart = std::make_shared<XdgAutostart>("/opt/quorvik");
  install_desktop_services(services);

  auto r = set_autostart(true);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("autostart"), std::string::npos) << r.error();
  // True was asked for, but the menu gets 0, the state read back after the failure.
  EXPECT_EQ(menu->ops, std::vector<std::string>{"checked autostart=0"});
  EXPECT_EQ(host.take(), std::vector<std::string>{"autostart-changed false"});
  install_tray_state(nullptr);
  install_desktop_services({});
}

struct WaitCase {
  std::uint64_t at_ms;
  bool host;
  LoginWait::Step want;
};

class LoginWaitSteps : public ::testing::TestWithParam<WaitCase> {};

TEST_P(LoginWaitSteps, HiddenWhileATrayMayComeShownWhenNoneDid) {
  // The wait starts at 1000 rather than 0, so the result must depend on elapsed time. For an
  // offset of 9,999 the step is asked at 10,999 and still waits; for 10,000 it is asked at 11,000
  // and shows the window.
  EXPECT_EQ(LoginWait(1000).step(1000 + GetParam().at_ms, GetParam().host), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginWaitSteps,
                         ::testing::Values(WaitCase{0, false, LoginWait::Step::Wait},
                                           WaitCase{9'000, true, LoginWait::Step::StayHidden},
                                           WaitCase{9'999, false, LoginWait::Step::Wait},
                                           WaitCase{10'000, false, LoginWait::Step::Show}));

}  // namespace
}  // namespace qv::desktop
