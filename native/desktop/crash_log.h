// The crash log ("webview-crashes.jsonl" in the logs folder), the blackbox
// files the page leaves while it is alive, and the heartbeats they give.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/json.h"

namespace qv::desktop {

struct CrashRecord {
  std::uint64_t at_ms = 0;
  std::string webview;
  std::string kind;
  std::optional<std::string> detail;
  std::optional<std::uint64_t> beat_ago_ms;

  bool operator==(const CrashRecord&) const = default;
};

// One compact line without the line feed: atMs, webview, kind, then detail
// and beatAgoMs when present.
std::string write_crash_record_json(const CrashRecord& record);
// The reader of one line; nothing for anything that is not a whole record.
std::optional<CrashRecord> parse_crash_record_line(std::string_view text);

// ~/.quorvik/logs; nothing while the home folder is unknown.
std::optional<std::filesystem::path> logs_dir();
std::optional<std::filesystem::path> crash_log_path();
// "blackbox-" + the label with every character but ASCII letters, digits and
// "-" turned into "_" (one per character, not per byte) + ".json".
std::optional<std::filesystem::path> blackbox_path(std::string_view label);

// The time of each web view's last accepted blackbox put.
void put_webview_beat(const std::string& label, std::uint64_t at_ms);
std::optional<std::uint64_t> webview_beat(const std::string& label);

// Writes "[webview-guard] <label>: <kind> <detail>" to standard error, then
// appends the record with the heartbeat age; file errors are silent.
void append_crash_record(const std::string& label, const std::string& kind, std::optional<std::string> detail,
                         core::Clock& clock);

inline constexpr std::size_t kMaxBlackboxBytes = 65536;
// Stores the scene and the heartbeat; a scene over 64 KiB is ignored whole.
void blackbox_put(const std::string& label, std::string_view scene, core::Clock& clock);
// {records: the last 50 readable records of the log (which is deleted),
// blackbox: the label's last scene or null}.
core::json::value crash_scene_take(const std::string& label);

}  // namespace qv::desktop
