// The argument errors of the workspace commands: which key fails first and
// the exact text of the rejection.
#include <gtest/gtest.h>

#include "core/args_cases_test.h"
#include "workspace/file_test_support.h"
#include "workspace/search_commands.h"

namespace qv::workspace {
namespace {

using core::testing::ArgCase;

// Each ArgCase holds a command name, the JSON arguments sent to it and the full rejection text
// expected back. One parameterised body checks them, and the three suites below only supply rows.
// Many rows carry more than one bad key; the text names a single key, so such a row pins the order
// in which the command looks at its arguments. Changing that order breaks these rows even when
// each separate check stays the same.
class WorkspaceArgumentErrors : public testing::FileCommandsTest, public ::testing::WithParamInterface<ArgCase> {
 protected:
  // gtest builds a new fixture for each row, so this registration into the base fixture's bodies_
  // is repeated before each test body runs. The Search suite below names the grep, glob and file
  // index commands.
  WorkspaceArgumentErrors() { register_search_commands(bodies_); }
};

// The wording depends on how the key failed. An absent key gives "missing required key", a value
// of the wrong JSON kind gives "invalid type", and a number of the right kind but out of range
// gives "invalid value". In workspace_read_lines an offset of 1.5 is an invalid type for i64,
// while -3 passes and the error moves on to limit, where -1 is an invalid value for u64.
TEST_P(WorkspaceArgumentErrors, RejectWithTheReadersText) {
  auto a = call_json(GetParam().command, GetParam().args);
  // Both checks are EXPECT, so a command that unexpectedly succeeds still shows the data it
  // returned. The whole string is compared, so a changed backtick, quote or type name fails the
  // row.
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.data, GetParam().error);
}

// The key reported first does not follow the JSON text: workspace_list_dir receives missingOk
// before maxEntries, both bad, and reports maxEntries. The next row drops maxEntries and fails on
// missingOk instead, so maxEntries may be absent. In the same way fs_browse_dirs reports path
// ahead of showHidden, and without path it goes on to showHidden. Array elements are checked as
// part of their key: 256 in contents does not fit u8 and is reported before the bad
// workspaceRoots, while an empty contents array passes.
INSTANTIATE_TEST_SUITE_P(
    Files, WorkspaceArgumentErrors,
    ::testing::Values(
        ArgCase{"workspace_media_kind", "{}",
                "invalid args `path` for command `workspace_media_kind`: command workspace_media_kind missing required "
                "key path"},
        ArgCase{"workspace_read_bytes", R"({"path":"/x","confineTo":"a"})",
                "invalid args `confineTo` for command `workspace_read_bytes`: invalid type: string \"a\", expected a "
                "sequence"},
        ArgCase{"workspace_file_size", R"({"path":"/a","path":"/b"})",
                "invalid args `path` for command `workspace_file_size`: duplicate field `path`"},
        ArgCase{"workspace_list_dir", R"({"missingOk":1,"maxEntries":"5","path":"/x"})",
                "invalid args `maxEntries` for command `workspace_list_dir`: invalid type: string \"5\", expected u64"},
        ArgCase{"workspace_list_dir", R"({"path":"/x","missingOk":1})",
                "invalid args `missingOk` for command `workspace_list_dir`: invalid type: integer `1`, expected a "
                "boolean"},
        ArgCase{"workspace_edit_text", R"({"path":"/x","oldString":"a","newString":"b","replaceAll":"no","dryRun":1})",
                "invalid args `replaceAll` for command `workspace_edit_text`: invalid type: string \"no\", expected a "
                "boolean"},
        ArgCase{"workspace_edit_text",
                R"({"path":"/x","oldString":"a","newString":"b","replaceAll":true,"dryRun":false,"keepChars":1})",
                "invalid args `previewChars` for command `workspace_edit_text`: command workspace_edit_text missing "
                "required key previewChars"},
        ArgCase{"workspace_edit_text",
                R"({"path":"/x","oldString":"a","newString":"b","replaceAll":true,"dryRun":false,"keepChars":1,)"
                R"("previewChars":1,"workspaceRoots":"/w","allowOutside":1})",
                "invalid args `workspaceRoots` for command `workspace_edit_text`: invalid type: string \"/w\", "
                "expected a sequence"},
        ArgCase{"workspace_edit_text",
                R"({"path":"/x","oldString":"a","newString":"b","replaceAll":true,"dryRun":false,"keepChars":1,)"
                R"("previewChars":1,"allowOutside":"yes"})",
                "invalid args `allowOutside` for command `workspace_edit_text`: invalid type: string \"yes\", "
                "expected a boolean"},
        ArgCase{"workspace_read_text", R"({"path":"/x"})",
                "invalid args `maxBytes` for command `workspace_read_text`: command workspace_read_text missing "
                "required key maxBytes"},
        ArgCase{"workspace_write_bytes", R"({"path":"/x","contents":[1,256],"workspaceRoots":5})",
                "invalid args `contents` for command `workspace_write_bytes`: invalid value: integer `256`, expected "
                "u8"},
        ArgCase{"workspace_write_bytes", R"({"path":"/x","contents":[],"workspaceRoots":[],"allowOutside":"no"})",
                "invalid args `allowOutside` for command `workspace_write_bytes`: invalid type: string \"no\", "
                "expected a boolean"},
        ArgCase{"workspace_read_lines", R"({"path":"/x","offset":1.5,"limit":-1})",
                "invalid args `offset` for command `workspace_read_lines`: invalid type: floating point `1.5`, "
                "expected i64"},
        ArgCase{"workspace_read_lines", R"({"path":"/x","offset":-3,"limit":-1})",
                "invalid args `limit` for command `workspace_read_lines`: invalid value: integer `-1`, expected u64"},
        ArgCase{"workspace_delete_file", R"({"path":"/x"})",
                "invalid args `workspace` for command `workspace_delete_file`: command workspace_delete_file missing "
                "required key workspace"},
        ArgCase{"fs_browse_dirs", R"({"showHidden":"x","path":1})",
                "invalid args `path` for command `fs_browse_dirs`: invalid type: integer `1`, expected a string"},
        ArgCase{"fs_browse_dirs", R"({"showHidden":"x","maxEntries":-1})",
                "invalid args `showHidden` for command `fs_browse_dirs`: invalid type: string \"x\", expected a "
                "boolean"},
        ArgCase{"webpage_write_snapshot", R"({"filename":"f"})",
                "invalid args `contents` for command `webpage_write_snapshot`: command webpage_write_snapshot missing "
                "required key contents"},
        ArgCase{"tool_output_write_snapshot", R"({"contents":"c"})",
                "invalid args `filename` for command `tool_output_write_snapshot`: command tool_output_write_snapshot "
                "missing required key filename"}));

// Present but empty or zero is not the same as missing: attachment_write_chunk accepts offset 0
// and an empty dataB64, and fails only on isFinal. baseline_capture reports messageId ahead of the
// equally bad path; with messageId left out it gets as far as budgetBytes, so that key is
// optional. baseline_purge reports messageIds although the bad "all" stands first in the text.
INSTANTIATE_TEST_SUITE_P(
    Stores, WorkspaceArgumentErrors,
    ::testing::Values(
        ArgCase{"attachment_put", R"({"uploadId":"u","dataB64":"x"})",
                "invalid args `offset` for command `attachment_put`: command attachment_put missing required key "
                "offset"},
        ArgCase{"attachment_commit", R"({"uploadId":"u","filename":"f","total":1})",
                "invalid args `sha256` for command `attachment_commit`: command attachment_commit missing required "
                "key sha256"},
        ArgCase{"attachment_write_chunk", R"({"uploadId":"u","filename":"f","offset":0,"dataB64":"","isFinal":"yes"})",
                "invalid args `isFinal` for command `attachment_write_chunk`: invalid type: string \"yes\", expected "
                "a boolean"},
        ArgCase{"baseline_capture", R"({"conversationId":"c","messageId":1,"path":5})",
                "invalid args `messageId` for command `baseline_capture`: invalid type: integer `1`, expected a "
                "string"},
        ArgCase{"baseline_capture", R"({"conversationId":"c","path":"/p","budgetBytes":1.5})",
                "invalid args `budgetBytes` for command `baseline_capture`: invalid type: floating point `1.5`, "
                "expected u64"},
        ArgCase{"baseline_restore", R"({"snapshot":"s","path":"/p","allowOutside":1})",
                "invalid args `allowOutside` for command `baseline_restore`: invalid type: integer `1`, expected a "
                "boolean"},
        ArgCase{"baseline_read_text", R"({"snapshot":"s"})",
                "invalid args `maxBytes` for command `baseline_read_text`: command baseline_read_text missing "
                "required key maxBytes"},
        ArgCase{"baseline_purge", R"({"all":"yes","messageIds":"x"})",
                "invalid args `messageIds` for command `baseline_purge`: invalid type: string \"x\", expected a "
                "sequence"}));

// A repeated key is rejected even though both root values are valid strings, so neither the first
// nor the last one wins. For workspace_grep, path is reported ahead of caseInsensitive and
// headLimit ahead of cancelId; removing headLimit lets the cancelId error through. An empty array
// for cancelId counts as a sequence, not as an absent value.
INSTANTIATE_TEST_SUITE_P(
    Search, WorkspaceArgumentErrors,
    ::testing::Values(
        ArgCase{"workspace_grep", R"({"root":"/r","root":"/s","pattern":"p"})",
                "invalid args `root` for command `workspace_grep`: duplicate field `root`"},
        ArgCase{"workspace_grep", R"({"root":"/r","pattern":"p","caseInsensitive":"y","path":1})",
                "invalid args `path` for command `workspace_grep`: invalid type: integer `1`, expected a string"},
        ArgCase{"workspace_grep", R"({"root":"/r","pattern":"p","cancelId":5,"headLimit":-1})",
                "invalid args `headLimit` for command `workspace_grep`: invalid value: integer `-1`, expected u64"},
        ArgCase{"workspace_grep", R"({"root":"/r","pattern":"p","cancelId":5})",
                "invalid args `cancelId` for command `workspace_grep`: invalid type: integer `5`, expected a string"},
        ArgCase{"workspace_glob", R"({"root":"/r","pattern":"*","cancelId":1,"path":true})",
                "invalid args `path` for command `workspace_glob`: invalid type: boolean `true`, expected a string"},
        ArgCase{"workspace_file_index", R"({"root":"/r","cancelId":[]})",
                "invalid args `cancelId` for command `workspace_file_index`: invalid type: sequence, expected a "
                "string"}));

}  // namespace
}  // namespace qv::workspace
