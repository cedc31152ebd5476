// Test support for the workspace file commands: a runtime, the registered
// bodies, a temporary tree and a temporary HOME, and synchronous calls.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "core/command_router.h"
#include "core/json.h"
#include "core/runtime.h"
#include "workspace/file_commands.h"
#include "workspace/search_test_support.h"

namespace qv::workspace::testing {

using core::json::object;
using core::json::value;

struct Answer {
  bool ok = false;
  bool bytes = false;
  value result;
  std::string data;  // the binary answer, or the error text
};

class FileCommandsTest : public ::testing::Test {
 protected:
  FileCommandsTest() : home_guard_(home_.root()) {
    core::Runtime::set_current(&rt_);
    register_workspace_file_commands(bodies_);
  }
  ~FileCommandsTest() override { core::Runtime::set_current(nullptr); }

  Answer call(const std::string& name, object args) {
    return call_with(name, core::CommandArgs::from_object(std::move(args)));
  }
  // Arguments as JSON text, which can carry a key given twice.
  Answer call_json(const std::string& name, std::string_view args_json) {
    auto parsed = core::parse_json(args_json);
    if (!parsed) return Answer{false, false, nullptr, "unparsable arguments: " + parsed.error()};
    return call_with(name, core::CommandArgs::from_document(
                               std::make_shared<core::ParsedJson>(std::move(parsed).value()), ""));
  }
  Answer call_with(const std::string& name, core::CommandArgs args) {
    auto p = std::make_shared<std::promise<Answer>>();
    auto f = p->get_future();
    core::CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.reply = core::Reply([p](core::ReplyOutcome o) {
      Answer a;
      a.ok = o.kind != core::ReplyOutcome::Kind::Error;
      a.bytes = o.kind == core::ReplyOutcome::Kind::Bytes;
      a.result = std::move(o.value);
      a.data = std::move(o.bytes);
      p->set_value(std::move(a));
    });
    dispatcher_.submit(std::move(c));
    return f.get();
  }
  value ok(const std::string& name, object args) {
    Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.data;
    return a.result;
  }
  std::string error(const std::string& name, object args) {
    Answer a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << " answered " << core::to_json(a.result);
    return a.data;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(t_.path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Moves the file's modification time `seconds` into the past.
  static void age(const std::string& path, long long seconds) {
    struct timeval tv[2];
    ::gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec -= seconds;
    tv[1] = tv[0];
    ASSERT_EQ(::utimes(path.c_str(), tv), 0);
  }
  std::string app_home() const { return home_.path(".quorvik"); }

  TempTree home_;
  HomeGuard home_guard_;
  TempTree t_;
  core::Runtime rt_{2};
  core::CommandBodies bodies_;
  core::CommandDispatcher dispatcher_{bodies_, rt_};
};

}  // namespace qv::workspace::testing
