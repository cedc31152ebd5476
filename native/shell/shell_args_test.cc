// The argument errors of the shell and terminal commands: which key fails
// first and the exact text of the rejection.
#include <gtest/gtest.h>

#include "core/args_cases_test.h"
#include "shell/shell_test_support.h"

namespace qv::shell {
namespace {

using core::testing::ArgCase;

class ShellArgumentErrors : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ShellArgumentErrors, RejectWithTheReadersText) {
  testing::ShellHarness h;
  auto a = h.call_json(GetParam().command, GetParam().args);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, GetParam().error);
}


INSTANTIATE_TEST_SUITE_P(
    Policy, ShellArgumentErrors,
    ::testing::Values(
        ArgCase{"shell_policy", R"({"sandbox":5,"env":5,"cwd":5})",
                "invalid args `command` for command `shell_policy`: command shell_policy missing required key command"},
        ArgCase{"shell_policy", R"({"command":"a","command":"b"})",
                "invalid args `command` for command `shell_policy`: duplicate field `command`"},
        ArgCase{"shell_policy", R"({"command":"ls","workspace":5})",
                "invalid args `workspace` for command `shell_policy`: invalid type: integer `5`, expected a string"},
        ArgCase{"shell_policy", R"({"command":"ls","roots":"x"})",
                "invalid args `roots` for command `shell_policy`: invalid type: string \"x\", expected a sequence"},
        ArgCase{"shell_policy", R"({"command":"ls","roots":["a",1]})",
                "invalid args `roots` for command `shell_policy`: invalid type: integer `1`, expected a string"},
        ArgCase{"shell_policy", R"({"command":"ls","sandbox":5,"env":5,"cwd":5})",
                "invalid args `cwd` for command `shell_policy`: invalid type: integer `5`, expected a string"},
        ArgCase{"shell_policy", R"({"command":"ls","env":[]})",
                "invalid args `env` for command `shell_policy`: invalid type: sequence, expected a map"},
        ArgCase{"shell_policy", R"({"command":"ls","env":{"A":"1","B":1}})",
                "invalid args `env` for command `shell_policy`: invalid type: integer `1`, expected a string"},
        ArgCase{"shell_policy", R"({"command":"ls","sandbox":"full"})",
                "invalid args `sandbox` for command `shell_policy`: invalid type: string \"full\", expected struct "
                "SandboxOptions"},
        ArgCase{"shell_policy", R"({"command":"ls","sandbox":{"mode":5}})",
                "invalid args `sandbox` for command `shell_policy`: invalid type: integer `5`, expected a string"},
        ArgCase{"shell_policy", R"({"command":"ls","sandbox":{"other":1,"readScope":true}})",
                "invalid args `sandbox` for command `shell_policy`: invalid type: boolean `true`, expected a string"},
        ArgCase{"shell_policy", R"({"command":"ls","sandbox":{"extraDeny":true}})",
                "invalid args `sandbox` for command `shell_policy`: invalid type: boolean `true`, expected a sequence"},
        ArgCase{"shell_policy", R"({"command":"ls","sandbox":[null,"all",["a",2]]})",
                "invalid args `sandbox` for command `shell_policy`: invalid type: integer `2`, expected a string"}));

INSTANTIATE_TEST_SUITE_P(
    Runs, ShellArgumentErrors,
    ::testing::Values(
        ArgCase{"run_shell", R"({"command":5,"workspace":5})",
                "invalid args `runId` for command `run_shell`: command run_shell missing required key runId"},
        ArgCase{"run_shell", R"({"runId":"r","workspace":5})",
                "invalid args `command` for command `run_shell`: command run_shell missing required key command"},
        ArgCase{"run_shell", R"({"runId":"r","command":"ls"})",
                "invalid args `workspace` for command `run_shell`: command run_shell missing required key workspace"},
        ArgCase{"run_shell", R"({"runId":"r","command":"ls","workspace":"/w","timeoutMs":-5,"env":1})",
                "invalid args `timeoutMs` for command `run_shell`: invalid value: integer `-5`, expected u64"},
        ArgCase{"run_shell", R"({"runId":"r","command":"ls","workspace":"/w","hookEnv":1,"approvedRisk":1})",
                "invalid args `hookEnv` for command `run_shell`: invalid type: integer `1`, expected a map"},
        ArgCase{"run_shell", R"({"runId":"r","command":"ls","workspace":"/w","approvedRisk":"Critical"})",
                "invalid args `approvedRisk` for command `run_shell`: unknown variant `Critical`, expected one of "
                "`read`, `write`, `escalated`, `critical`"},
        ArgCase{"run_shell", R"({"runId":"r","command":"ls","workspace":"/w","approvedRisk":3,"sandbox":1})",
                "invalid args `approvedRisk` for command `run_shell`: invalid type: integer `3`, expected a risk level"},
        ArgCase{"run_shell", R"({"runId":"r","command":"ls","workspace":"/w","sandbox":[1],"sessionId":1})",
                "invalid args `sandbox` for command `run_shell`: invalid type: integer `1`, expected a string"},
        ArgCase{"run_shell", R"({"runId":"r","command":"ls","workspace":"/w","sessionId":1})",
                "invalid args `sessionId` for command `run_shell`: invalid type: integer `1`, expected a string"},
        ArgCase{"shell_task_spawn", R"({"runId":"r","command":"ls","workspace":"/w","timeoutMs":"x","emitLines":"yes"})",
                "invalid args `emitLines` for command `shell_task_spawn`: invalid type: string \"yes\", expected a "
                "boolean"},
        ArgCase{"shell_task_spawn", R"({"runId":"r","command":"ls","workspace":"/w","description":1,"sessionId":1})",
                "invalid args `description` for command `shell_task_spawn`: invalid type: integer `1`, expected a "
                "string"},
        ArgCase{"board_exec", R"({"runId":"r","command":"ls","workspace":"/w","env":{},"timeoutMs":1.5})",
                "invalid args `timeoutMs` for command `board_exec`: invalid type: floating point `1.5`, expected u64"},
        ArgCase{"board_exec", R"({"runId":"r","command":"ls","workspace":"/w","env":{"A":null},"timeoutMs":1.5})",
                "invalid args `env` for command `board_exec`: invalid type: null, expected a string"}));

INSTANTIATE_TEST_SUITE_P(
    Tasks, ShellArgumentErrors,
    ::testing::Values(
        ArgCase{"shell_cancel", "{}",
                "invalid args `runId` for command `shell_cancel`: command shell_cancel missing required key runId"},
        ArgCase{"shell_task_output", R"({"runId":"r","since":"0"})",
                "invalid args `since` for command `shell_task_output`: invalid type: string \"0\", expected u64"},
        ArgCase{"shell_task_output", R"({"runId":"no-such-task"})", "NOT_FOUND: no task no-such-task"},
        ArgCase{"shell_task_kill", R"({"runId":5})",
                "invalid args `runId` for command `shell_task_kill`: invalid type: integer `5`, expected a string"},
        ArgCase{"shell_task_forget", R"({"runId":"a","runId":"b"})",
                "invalid args `runId` for command `shell_task_forget`: duplicate field `runId`"},
        ArgCase{"machine_info", R"({"workspace":1})",
                "invalid args `workspace` for command `machine_info`: invalid type: integer `1`, expected a string"},
        ArgCase{"process_snapshot", R"({"limit":-1})",
                "invalid args `limit` for command `process_snapshot`: invalid value: integer `-1`, expected u64"}));

INSTANTIATE_TEST_SUITE_P(
    Terminals, ShellArgumentErrors,
    ::testing::Values(
        ArgCase{"pty_attach", "{}",
                "invalid args `runId` for command `pty_attach`: command pty_attach missing required key runId"},
        ArgCase{"pty_attach", R"({"runId":"gone"})", "NOT_FOUND: no terminal for gone"},
        ArgCase{"pty_read", R"({"runId":"r","since":-1})",
                "invalid args `since` for command `pty_read`: invalid value: integer `-1`, expected u64"},
        ArgCase{"pty_write", R"({"runId":"r"})",
                "invalid args `data` for command `pty_write`: command pty_write missing required key data"},
        // The data is decoded before the terminal is looked up.
        ArgCase{"pty_write", R"({"runId":"gone","data":"%%"})", "INVALID_ARGUMENT: data is not base64: invalid encoding"},
        ArgCase{"pty_write", R"({"runId":"gone","data":"aGk="})", "NOT_FOUND: no terminal for gone"},
        ArgCase{"pty_resize", R"({"runId":"r","cols":80})",
                "invalid args `rows` for command `pty_resize`: command pty_resize missing required key rows"},
        ArgCase{"pty_resize", R"({"runId":"r","cols":-1,"rows":"x"})",
                "invalid args `cols` for command `pty_resize`: invalid value: integer `-1`, expected u16"},
        ArgCase{"pty_resize", R"({"runId":"gone","cols":65535,"rows":0})", "NOT_FOUND: no terminal for gone"},
        ArgCase{"pty_open_user_shell", R"({"runId":"r","sessionId":1,"cols":-1})",
                "invalid args `sessionId` for command `pty_open_user_shell`: invalid type: integer `1`, expected a "
                "string"},
        ArgCase{"pty_open_user_shell", R"({"runId":"r","cwd":"/","cols":80,"rows":1.5})",
                "invalid args `rows` for command `pty_open_user_shell`: invalid type: floating point `1.5`, expected "
                "u16"}));

// A size past 16 bits is the reader's range error for that key, checked in
// key order like every other argument.
INSTANTIATE_TEST_SUITE_P(
    TerminalSizes, ShellArgumentErrors,
    ::testing::Values(
        ArgCase{"pty_resize", R"({"runId":"r","cols":65536,"rows":"x"})",
                "invalid args `cols` for command `pty_resize`: invalid value: integer `65536`, expected u16"},
        ArgCase{"pty_resize", R"({"runId":"r","cols":80,"rows":70000})",
                "invalid args `rows` for command `pty_resize`: invalid value: integer `70000`, expected u16"},
        ArgCase{"pty_open_user_shell", R"({"runId":"r","cols":65536})",
                "invalid args `cols` for command `pty_open_user_shell`: invalid value: integer `65536`, expected "
                "u16"}));

}  // namespace
}  // namespace qv::shell
