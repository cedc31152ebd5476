// The rule layer of the shell policy: segments, words, the read-only list,
// the escalation and critical rules, and the lexical path tests. Pure text
// logic over constant tables; "/" is the only path separator.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::shell {

struct RiskHit {
  std::string message;
  std::string code;
  std::map<std::string, std::string> params;  // ordered by key
};

RiskHit risk_hit(std::string code, std::string message);

// Unicode white space tests and trimming on UTF-8 text.
std::string_view trim_ws(std::string_view s);
std::vector<std::string_view> split_ws(std::string_view s);
std::string ascii_lower(std::string_view s);

// Split at line feeds, ";" and "|", then at "&&"; pieces trimmed, empty
// pieces dropped. Quotes are not honoured.
std::vector<std::string_view> command_segments(std::string_view command);
// Programs that run the command after their own options ("env", "nohup", ...);
// the name ASCII-lowercased.
bool is_wrapper_command(std::string_view name);
// Words with leading assignments and wrapper commands removed.
std::vector<std::string_view> split_shell_words(std::string_view segment);
// The last "/" component of a word (the whole word when it has none).
std::string_view file_name_part(std::string_view word);
// ASCII-lowercased file name of the first word.
std::optional<std::string> command_program(std::string_view segment);

bool read_only_command_list(std::string_view segment);
std::optional<RiskHit> escalation_rules(std::string_view segment);
std::optional<RiskHit> critical_rules(std::string_view segment);
bool has_download_tool(std::string_view text);

bool is_protected_path(std::string_view arg);
bool is_drive_root(std::string_view arg);
bool is_harmless_device(std::string_view path);
// Rebuilds a path from its components without touching the disk.
std::string normalize_path_lexically(std::string_view path);
bool path_within(std::string_view path, std::string_view root);
bool cwd_names_workspace(std::string_view workspace, std::string_view cwd);

}  // namespace qv::shell
