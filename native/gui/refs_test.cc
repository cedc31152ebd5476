#include "gui/refs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gui/gui_fixture.h"
#include "gui/snapshot.h"

namespace qv::gui {
namespace {

using platform::FakeNode;

class Refs : public ::testing::Test, public test_support::GuiFixture {
 protected:
  void snapshot(const std::string& app) {
    SnapshotArgs a;
    a.app = app;
    auto r = build_ax_snapshot(env, a);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // The reference a snapshot line gives the element named `label`.
  std::string ref_of(const std::string& app, const std::string& label) {
    SnapshotArgs a;
    a.app = app;
    auto r = build_ax_snapshot(env, a);
    const auto at = r->text.find("\"" + label + "\" #");
    if (at == std::string::npos) return "";
    const auto start = at + label.size() + 4;
    return r->text.substr(start, r->text.find_first_of(" \n", start) - start);
  }
};

TEST_F(Refs, ThreeRoadsBackToTheLiveElement) {
  auto win = add_window_app("Form", 7, "F");
  auto group = win->add(AxRole::Group);
  auto save = group->add(AxRole::Button, "Save");
  save->at(100, 100, 50, 20);
  const std::string ref = ref_of("Form", "Save");
  ASSERT_FALSE(ref.empty());

  // The stored path.
  auto direct = resolve_ref(env, "  #" + ref);
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(direct->name, "Save");

  // A sibling of another role in front: the key finds it, the path is
  // written back.
  group->children.insert(group->children.begin(), FakeNode::make(AxRole::StaticText, "hint"));
  ASSERT_TRUE(resolve_ref(env, ref).ok());
  EXPECT_EQ(env.refs.copy(ref)->path, (std::vector<std::uint32_t>{0, 0, 1}));

  // A new wrapper changes its key: role and label still find it alone.
  auto wrapper = win->add(AxRole::Group);
  wrapper->children.push_back(save);
  group->children.erase(group->children.begin() + 1);
  auto moved = resolve_ref(env, ref);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(env.refs.copy(ref)->path, (std::vector<std::uint32_t>{0, 1, 0}));

  // Two look-alikes: stale, with the count.
  wrapper->children.clear();
  win->add(AxRole::Button, "Save");
  win->add(AxRole::Button, "Save");
  auto stale = resolve_ref(env, ref);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), ref + " is stale: the button \"Save\" it pointed to is no longer in the UI (2 elements now "
                                 "look like it). Take a new snapshot before acting.");
}

TEST_F(Refs, ARenamedElementGoesStaleAndMessagesKeepTheOldLabel) {
  auto win = add_window_app("Ed", 8, "E");
  auto b = win->add(AxRole::Button, std::string(70, 'x'));
  const std::string ref = ref_of("Ed", std::string(70, 'x'));
  b->data.name = "renamed";
  auto r = resolve_ref(env, ref);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ref + " is stale: the button \"" + std::string(60, 'x') +
                           "…\" it pointed to is no longer in the UI. Take a new snapshot before acting.");
}

TEST_F(Refs, UnknownReferencesAndVanishedApplications) {
  auto missing = resolve_ref(env, "#e999");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "NOT_FOUND: e999 not found: no snapshot has been taken, or the last snapshot was replaced by a newer "
            "one. Call snapshot first.");
  add_window_app("Gone", 9, "G")->add(AxRole::Button, "Go");
  const std::string ref = ref_of("Gone", "Go");
  ax.apps.clear();
  const auto before = clock.steady_now();
  auto gone = resolve_ref(env, ref);
  ASSERT_FALSE(gone.ok());
  EXPECT_THAT(gone.error(), ::testing::StartsWith("the application owning " + ref + " (pid 9) is gone: "));
  EXPECT_GE(clock.steady_now() - before, std::chrono::milliseconds(3000));
}

TEST_F(Refs, HitTestTakesTheSmallestNonWindowElement) {
  auto win = add_window_app("Tools", 11, "T");
  auto bar = win->add(AxRole::Toolbar, "Bar");
  bar->data.actions = {"press"};
  bar->at(0, 0, 400, 40);
  bar->add(AxRole::Button, "Cut")->at(10, 5, 30, 30);
  snapshot("Tools");
  auto hit = env.refs.at_point(40, 35);  // the button's bottom-right corner
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->second.name, "Cut");
  EXPECT_FALSE(env.refs.at_point(600, 500));  // only the window is there
}

TEST_F(Refs, ValueReadBackOutcomes) {
  auto win = add_window_app("V", 12, "V");
  auto field = win->add(AxRole::TextField, "Amount");
  const std::string ref = ref_of("V", "Amount");
  field->data.value = "42 ";
  EXPECT_EQ(verify_value_after_action(env, std::nullopt, ref, "42", "set_value").kind, ValueCheckKind::Verified);
  field->data.value = "42.0";
  auto mismatch = verify_value_after_action(env, std::nullopt, ref, "42", "set_value");
  EXPECT_EQ(mismatch.kind, ValueCheckKind::Mismatch);
  EXPECT_EQ(mismatch.read, "42.0");
  field->data.value = "abc";
  EXPECT_EQ(verify_value_after_action(env, std::string("abc"), ref, "b", "type_text").kind, ValueCheckKind::Unchanged);
  EXPECT_EQ(verify_value_after_action(env, std::nullopt, ref, "", "type_text").kind, ValueCheckKind::Verified);
  field->gone = true;
  win->children.clear();
  EXPECT_EQ(verify_value_after_action(env, std::nullopt, ref, "x", "type_text").kind, ValueCheckKind::Unreadable);
}

TEST_F(Refs, TextSearchSkipsWindowsAndHiddenSubtrees) {
  auto win = add_window_app("Find", 13, "Save all");
  auto hidden = win->add(AxRole::Group);
  hidden->data.states.visible = false;
  hidden->add(AxRole::Button, "Save hidden");
  win->add(AxRole::Button, "SAVE");
  std::uint64_t budget = 8000;
  auto found = find_element_with_text(env, ax.apps[0].root ? platform::FakeAccessibility::element_of(ax.apps[0].root)
                                                           : AxElement{},
                                      "save", budget);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "SAVE");
  budget = 1;
  EXPECT_FALSE(find_element_with_text(env, platform::FakeAccessibility::element_of(ax.apps[0].root), "save", budget));
}

}  // namespace
}  // namespace qv::gui
