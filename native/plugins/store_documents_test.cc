/*
 * Exercises the document store against real files in a temporary folder, comparing both the
 * returned values and the text on disk. The fixture tests use StoreDocuments directly, and
 * googletest builds a new fixture, and so a new folder, for each of them. The last test goes
 * through a command host instead, to see that a refused load does not block later commands.
 */
#include "plugins/store_documents.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "testing/cmd_host_client.h"

namespace qv::plugins {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

class Store : public ::testing::Test {
 protected:
  // A file that cannot be opened reads as an empty string, so a missing document shows up as a
  // failed comparison.
  std::string file(const char* name) {
    std::ifstream in(dir_ / name);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  qv::testing::TempDir dir_{"qv-store"};
};

TEST_F(Store, AutoSavedDocumentsKeepKeyOrderAndSurviveReopening) {
  {
    // The inner scope ends this store before the second one opens, so the values read later must
    // come from the file.
    StoreDocuments docs(dir_);
    auto rid = docs.load("ui.json", true, std::nullopt);
    ASSERT_TRUE(rid);
    ASSERT_TRUE(docs.set(*rid, "b", 1));
    auto change = docs.set(*rid, "a", json::array{1, "x"});
    ASSERT_TRUE(change);
    EXPECT_EQ(change->rid, *rid);
    EXPECT_TRUE(change->exists);
    // Compared as text, because comparing parsed objects would not show whether "b" still comes
    // before "a".
    EXPECT_EQ(file("ui.json"), R"({"b":1,"a":[1,"x"]})");
  }
  StoreDocuments again(dir_);
  auto rid = again.load("ui.json", true, std::nullopt);
  EXPECT_EQ(json::serialize(*again.get(*rid, "a")), R"([[1,"x"],true])");
  EXPECT_EQ(json::serialize(*again.get(*rid, "zz")), "[null,false]");
}

TEST_F(Store, WithoutAutoSaveOnlySaveWrites) {
  StoreDocuments docs(dir_);
  auto rid = *docs.load("s.json", false, std::nullopt);
  ASSERT_TRUE(docs.set(rid, "k", "v"));
  EXPECT_FALSE(fs::exists(dir_ / "s.json"));
  ASSERT_TRUE(docs.save(rid));
  EXPECT_EQ(file("s.json"), R"({"k":"v"})");
  // A second load of the same path is the same document.
  EXPECT_EQ(*docs.load("s.json", true, std::nullopt), rid);
  EXPECT_EQ(docs.find("s.json"), rid);
}

TEST_F(Store, DefaultsApplyToNewDocumentsAndReset) {
  StoreDocuments docs(dir_);
  auto rid = *docs.load("d.json", true, json::object{{"theme", "dark"}});
  // No file exists yet; the value comes from the defaults held in memory.
  EXPECT_EQ(json::serialize(*docs.get(rid, "theme")), R"(["dark",true])");
  ASSERT_TRUE(docs.set(rid, "theme", "light"));
  ASSERT_TRUE(docs.set(rid, "extra", 1));
  auto changes = docs.reset(rid);
  ASSERT_TRUE(changes);
  // One change removes "extra", the other takes "theme" from "light" back to "dark".
  ASSERT_EQ(changes->size(), 2u);
  EXPECT_EQ(json::serialize(*docs.document(rid)), R"({"theme":"dark"})");
  auto removed = docs.remove(rid, "theme");
  ASSERT_TRUE(removed && removed->has_value());
  EXPECT_FALSE((*removed)->exists);
  EXPECT_FALSE(docs.remove(rid, "theme")->has_value());
  // Auto-save wrote {} after the removal, so the reload finds a present document and the defaults
  // do not come back, although they are not ignored here.
  ASSERT_TRUE(docs.reload(rid, false));
  EXPECT_EQ(json::serialize(*docs.document(rid)), "{}");  // the file exists and is empty
}

TEST_F(Store, PathsStayInsideTheFolder) {
  StoreDocuments docs(dir_);
  for (const char* p : {"../x.json", "/etc/passwd", "a/../../x", ""}) EXPECT_FALSE(docs.load(p, true, std::nullopt)) << p;
  // A missing subfolder is no obstacle to load, since folders are created only when a document is
  // written.
  EXPECT_TRUE(docs.load("sub/ok.json", true, std::nullopt));
  EXPECT_FALSE(docs.get(999, "k"));
}

TEST_F(Store, AFileThatIsNotAnObjectIsRefused) {
  // Valid JSON, but an array, so it gets past the parser and fails the object check.
  std::ofstream(dir_ / "bad.json") << "[1,2]";
  StoreDocuments docs(dir_);
  EXPECT_FALSE(docs.load("bad.json", true, std::nullopt));
}

// A folder or a FIFO where a document should be is refused at once, with a
// text that says so, and a document we cannot read is never taken as empty.
TEST_F(Store, SpecialFilesAreRefusedWithoutWaiting) {
  fs::create_directories(dir_ / "folder.json");
  // Opening a FIFO for reading normally blocks until a writer appears, so a load that simply
  // opened it would hang here instead of failing.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.json").c_str(), 0600), 0);
  StoreDocuments docs(dir_);
  auto folder = docs.load("folder.json", true, std::nullopt);
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("Is a directory (os error 21)"), std::string::npos) << folder.error();
  auto pipe = docs.load("pipe.json", true, std::nullopt);
  ASSERT_FALSE(pipe);
  EXPECT_NE(pipe.error().find("not a regular file (a named pipe)"), std::string::npos) << pipe.error();
}

// Through the host: the refusal answers the call and the ordered lane, which
// runs the store's operations, keeps serving.
TEST(StoreHost, AFolderAsTheDocumentAnswersAndTheLaneGoesOn) {
  qv::testing::CmdHost h;
  fs::create_directories(h.home() / ".local/share/com.tarvell.quorvik/folder.json");
  auto err = h.error_of(h.call("plugin:store|load", R"({"path":"folder.json"})"));
  EXPECT_NE(err.find("Is a directory (os error 21)"), std::string::npos) << err;
  // Alternates a store call with another command, so a lane still held up by the refused folder
  // would show as a missing answer.
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(h.answer(h.call("plugin:store|load", R"({"path":"ok.json"})")).at("ok").as_bool());
    EXPECT_TRUE(h.answer(h.call("get_app_urls")).at("ok").as_bool());
  }
}

}  // namespace
}  // namespace qv::plugins
