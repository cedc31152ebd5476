#include "workspace/picker_commands.h"

#include "core/dialogs.h"
#include "workspace/browse_dirs.h"
#include "workspace/file_test_support.h"

namespace qv::workspace {
namespace {

using testing::FileCommandsTest;
using testing::object;
using testing::value;
using core::json::array;

// Answers every dialog with what the test set, from a thread of its own as
// the desktop shell does; `drop` throws the handler away instead.
class FakeDialogs : public core::FileDialogs {
 public:
  std::optional<std::vector<std::string>> paths;
  bool drop = false;
  void pick_files(PathsHandler done) override { answer(std::move(done), paths); }
  void pick_folders(PathsHandler done) override { answer(std::move(done), paths); }
  void pick_folder(PathHandler done) override {
    std::optional<std::string> one;
    if (paths && !paths->empty()) one = paths->front();
    answer(std::move(done), one);
  }

 private:
  template <class H, class V>
  void answer(H done, V v) {
    if (drop) {
      std::thread([d = std::move(done)] {}).detach();
      return;
    }
    std::thread([d = std::move(done), v = std::move(v)] { d(v); }).detach();
  }
};

class Pickers : public FileCommandsTest {
 protected:
  Pickers() : fake_(std::make_shared<FakeDialogs>()) { core::install_file_dialogs(fake_); }
  ~Pickers() override { core::install_file_dialogs(nullptr); }
  std::shared_ptr<FakeDialogs> fake_;
};

TEST_F(Pickers, ChosenPathsInTheDialogsOrder) {
  fake_->paths = std::vector<std::string>{"/b/2.txt", "/a/1.txt", "/c/3 \xFF.txt"};
  EXPECT_EQ(ok("attachment_pick_files", {}), value(array{"/b/2.txt", "/a/1.txt", "/c/3 \uFFFD.txt"}));
  EXPECT_EQ(ok("workspace_pick_dirs", {}).as_array().size(), 3u);
  EXPECT_EQ(ok("workspace_pick_dir", {}), value("/b/2.txt"));
}

TEST_F(Pickers, CancelAnswersEmptyAndADroppedHandlerRejects) {
  fake_->paths.reset();
  EXPECT_EQ(ok("attachment_pick_files", {}), value(array{}));
  EXPECT_EQ(ok("workspace_pick_dirs", {}), value(array{}));
  EXPECT_EQ(ok("workspace_pick_dir", {}), value(nullptr));
  fake_->drop = true;
  for (const char* cmd : {"attachment_pick_files", "workspace_pick_dirs", "workspace_pick_dir"})
    EXPECT_EQ(error(cmd, {}), "dialog cancelled") << cmd;
}

using Browse = FileCommandsTest;

TEST_F(Browse, ListsSubfoldersSortedWithHomeAndParent) {
  t_.mkdir("r/b");
  t_.mkdir("r/A");
  t_.mkdir("r/a");
  t_.mkdir("r/.git");
  t_.mkdir("r/Zed");
  t_.write("r/file.txt", "");
  t_.symlink(t_.path("r/b"), "r/link");
  const std::string r = std::filesystem::canonical(t_.path("r")).string();
  auto res = ok("fs_browse_dirs", {{"path", "  " + t_.path("r") + " "}}).as_object();
  std::vector<std::string> names;
  for (auto& e : res.at("entries").as_array()) names.emplace_back(e.at("name").as_string());
  // "A" and "a" have equal keys and keep the listing's order between them.
  std::sort(names.begin(), names.begin() + 2);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b", "Zed"}));
  EXPECT_EQ(res.at("path").as_string(), r);
  EXPECT_EQ(res.at("parent").as_string(), std::filesystem::path(r).parent_path().string());
  EXPECT_EQ(res.at("home").as_string(), std::filesystem::canonical(home_.root()).string());
  EXPECT_EQ(res.at("volumes"), value(array{"/"}));
  EXPECT_FALSE(res.at("truncated").as_bool());
  auto first = res.at("entries").as_array()[0].as_object();
  EXPECT_EQ(core::to_json(first),
            R"({"name":")" + std::string(first.at("name").as_string()) + R"(","path":")" + r + "/" +
                std::string(first.at("name").as_string()) + R"(","hidden":false,"readable":true})");

  auto hidden = ok("fs_browse_dirs", {{"path", t_.path("r")}, {"showHidden", true}, {"maxEntries", 0}}).as_object();
  EXPECT_EQ(hidden.at("entries").as_array().size(), 1u);
  EXPECT_EQ(hidden.at("entries").as_array()[0].at("name").as_string(), ".git");
  EXPECT_TRUE(hidden.at("truncated").as_bool());

  EXPECT_EQ(ok("fs_browse_dirs", {{"path", "/"}}).as_object().at("parent"), value(nullptr));
  // No path: the home folder.
  EXPECT_EQ(ok("fs_browse_dirs", {{"path", "   "}}).as_object().at("path"), res.at("home"));
  EXPECT_EQ(error("fs_browse_dirs", {{"path", t_.path("r/file.txt")}}), "NOT_FOUND: not a directory: " + t_.path("r/file.txt"));
  EXPECT_EQ(error("fs_browse_dirs", {{"path", t_.path("r/..")}}), "INVALID_ARGUMENT: path must not contain '..'");
}

TEST_F(Browse, DefaultWorkspaceFolderIsCreated) {
  auto p = ok("workspace_default_path", {});
  EXPECT_EQ(p, value(home_.path("Documents/Quorvik")));
  EXPECT_TRUE(std::filesystem::is_directory(p.as_string().c_str()));
  EXPECT_EQ(ok("workspace_default_path", {}), p);
}

TEST(BrowseOrder, FullLowerCaseKeysAndCanonicalText) {
  std::vector<BrowseDirEntry> e;
  for (const char* name : {"b", "A", "a", "\xC3\x84rger", "Zoo", "file10", "file9"}) e.push_back({name, ""});
  sort_browse_entries(e);
  std::vector<std::string> names;
  for (auto& x : e) names.push_back(x.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b", "file10", "file9", "Zoo", "\xC3\x84rger"}));
  EXPECT_EQ(canonical_path_string("/definitely/not/here"), "/definitely/not/here");
}

}  // namespace
}  // namespace qv::workspace
