// editor_apps and open_path_with through the real test host, on a PATH of
// temporary folders.
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/cmd_host_client.h"
#include "testing/temp_dir.h"

namespace {

using Host = qv::testing::CmdHost;
using qv::testing::TempDir;
namespace json = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Joins the apps as "id=with " in answer order, each followed by a space, so one string comparison
// checks names, commands and order together. An app with id vscode and command code gives
// "vscode=code "; an empty result gives "".
std::string ids_of(const json::object& answer) {
  std::string out;
  for (const auto& app : answer.at("result").as_array()) {
    out += std::string(app.at("id").as_string()) + "=" + std::string(app.at("with").as_string()) + " ";
  }
  return out;
}

// A file that does not exist yet reads as "", which lets wait_for_file start polling before the
// script has created it.
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The file's text once it holds the line "end".
std::string wait_for_file(const fs::path& p) {
  // The script writes "end" last, so a half-written file is polled again instead of returned.
  // After five seconds the answer is "", which fails the caller's comparison rather than hanging
  // the test.
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
    std::string text = read_text(p);
    if (text.find("end\n") != std::string::npos) return text;
    std::this_thread::sleep_for(20ms);
  }
  return "";
}

TEST(EditorApps, OnlyExecutableFilesCountInTableOrder) {
  TempDir decoys("qv-editors-decoy");
  TempDir bin("qv-editors-bin");
  fs::create_directories(decoys / "code");              // a folder is no editor
  decoys.write("subl", "#!/bin/sh\n", 0644);             // nor a file nobody may run
  decoys.write("xcode", "#!/bin/sh\n", 0755);            // never offered here
  decoys.write("code.exe", "#!/bin/sh\n", 0755);         // no suffixes on this system
  {
    // PATH holds the decoy folder alone, so an editor installed on the machine cannot change the
    // answer.
    Host h({}, {{"PATH", decoys.path().string()}});
    auto a = h.answer(h.call("editor_apps"));
    ASSERT_TRUE(a.at("ok").as_bool()) << json::serialize(a);
    EXPECT_EQ(ids_of(a), "");
  }
  bin.write("cursor", "#!/bin/sh\n", 0755);
  bin.write("idea", "#!/bin/sh\n", 0755);
  decoys.write("code/x", "");  // keeps the folder non-empty
  TempDir later("qv-editors-later");
  // The decoys come first, so the search has to pass over the "code" folder and read on. The empty
  // last folder is on PATH from the start, because the host's environment is fixed here and the
  // file is added later.
  Host h({}, {{"PATH", decoys.path().string() + ":" + bin.path().string() + ":" + later.path().string()}});
  auto a = h.answer(h.call("editor_apps"));
  EXPECT_EQ(ids_of(a), "cursor=cursor idea=idea ");
  EXPECT_EQ(json::serialize(a.at("result").as_array().at(0)),
            R"({"id":"cursor","name":"Cursor","with":"cursor"})");
  // Nothing is cached: an editor installed meanwhile shows up.
  later.write("code", "#!/bin/sh\n", 0755);
  // The new editor sits in the last PATH folder yet is listed first: the order is that of the
  // table, not of PATH.
  EXPECT_EQ(ids_of(h.answer(h.call("editor_apps"))), "vscode=code cursor=cursor idea=idea ");
}

TEST(EditorApps, OpenWithStartsOnlyAFoundEditorDetached) {
  TempDir bin("qv-open-with-bin");
  TempDir work("qv-open-with-work");
  const fs::path record = work / "record";
  // Records its arguments, whether it leads its own session, and where its
  // standard input comes from.
  bin.write("code",
            "#!/bin/bash\necho $$ > " + record.string() + ".pid\n{ printf '%s\\n' \"$@\"; "
            "read -r -a stat < /proc/$$/stat; [ \"${stat[5]}\" = \"$$\" ] && echo leader; "
            "readlink /proc/$$/fd/0; echo end; } > " + record.string() + "\n",
            0755);
  const fs::path file = work.write("notes.txt", "hello\n");
  // The system folders are there for the script's readlink. The refusal of "cursor" below needs
  // them to hold no program of that name.
  Host h({}, {{"PATH", bin.path().string() + ":/usr/bin:/bin"}});

  // The spaces around the name are deliberate: " code " has to start the same editor as "code".
  auto opened = h.answer(h.call("open_path_with", json::serialize(json::object{{"path", file.string()}, {"with", " code "}})));
  ASSERT_TRUE(opened.at("ok").as_bool()) << json::serialize(opened);
  // The exact text proves four things: the file's path was the sole argument, the session id
  // (index 5 of the stat fields) equals the script's own pid, standard input is /dev/null, and the
  // script ran to its end.
  EXPECT_EQ(wait_for_file(record), file.string() + "\nleader\n/dev/null\nend\n");
  // Once it ends it is reaped, not left a zombie.
  pid_t pid = std::stoi(read_text(record.string() + ".pid"));
  bool reaped = false;
  for (auto until = std::chrono::steady_clock::now() + 5s; !reaped && std::chrono::steady_clock::now() < until;) {
    // Signal 0 only asks whether the pid exists. A zombie still counts as existing, so ESRCH
    // appears only after the parent has waited for it.
    reaped = ::kill(pid, 0) != 0 && errno == ESRCH;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(reaped);

  struct Case {
    std::string path, with, error;
  };
  const std::string missing = (work / "missing.txt").string();
  // Being runnable is not enough: bash is on this PATH and still unknown. "cursor" is a known
  // editor but has no file here, and gets the same answer. The missing path with a blank name
  // reports the name, so the name is checked before the path.
  const std::vector<Case> refused = {
      {file.string(), "bash", "INVALID_ARGUMENT: open_path_with: unknown application: bash"},
      {file.string(), "/bin/sh", "INVALID_ARGUMENT: open_path_with: unknown application: /bin/sh"},
      {file.string(), "xcode", "INVALID_ARGUMENT: open_path_with: unknown application: xcode"},
      {file.string(), "cursor", "INVALID_ARGUMENT: open_path_with: unknown application: cursor"},
      {missing, "   ", "INVALID_ARGUMENT: open_path_with: empty application"},
      {missing, "code", "NOT_FOUND: no such file or directory: " + missing},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(h.error_of(h.call("open_path_with", json::serialize(json::object{{"path", c.path}, {"with", c.with}}))),
              c.error)
        << c.with;
  }
}

}  // namespace
