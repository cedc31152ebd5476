#include "desktop/crash_log.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

#include "core/data_dirs.h"
#include "core/fs.h"

namespace qv::desktop {
namespace {

namespace json = boost::json;

constexpr std::size_t kMaxRecords = 50;

std::mutex g_beats_mu;
std::map<std::string, std::uint64_t>& beats() {
  static std::map<std::string, std::uint64_t> m;
  return m;
}

std::optional<std::uint64_t> non_negative(const json::value& v) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return std::nullopt;
}

}  // namespace

std::string write_crash_record_json(const CrashRecord& r) {
  std::string out = "{\"atMs\":" + std::to_string(r.at_ms) + ",\"webview\":";
  core::append_json_string(out, r.webview);
  out += ",\"kind\":";
  core::append_json_string(out, r.kind);
  if (r.detail) {
    out += ",\"detail\":";
    core::append_json_string(out, *r.detail);
  }
  if (r.beat_ago_ms) out += ",\"beatAgoMs\":" + std::to_string(*r.beat_ago_ms);
  out += "}";
  return out;
}

std::optional<CrashRecord> parse_crash_record_line(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed || !parsed->value.is_object()) return std::nullopt;
  const auto& o = parsed->value.get_object();
  for (const char* key : {"atMs", "webview", "kind", "detail", "beatAgoMs"}) {
    if (parsed->has_duplicate("", key)) return std::nullopt;
  }
  CrashRecord r;
  const json::value* at = o.if_contains("atMs");
  const json::value* webview = o.if_contains("webview");
  const json::value* kind = o.if_contains("kind");
  if (!at || !webview || !kind || !webview->is_string() || !kind->is_string()) return std::nullopt;
  auto at_ms = non_negative(*at);
  if (!at_ms) return std::nullopt;
  r.at_ms = *at_ms;
  r.webview = std::string(webview->get_string());
  r.kind = std::string(kind->get_string());
  if (const json::value* d = o.if_contains("detail"); d && !d->is_null()) {
    if (!d->is_string()) return std::nullopt;
    r.detail = std::string(d->get_string());
  }
  if (const json::value* b = o.if_contains("beatAgoMs"); b && !b->is_null()) {
    auto ago = non_negative(*b);
    if (!ago) return std::nullopt;
    r.beat_ago_ms = *ago;
  }
  return r;
}

std::optional<std::filesystem::path> logs_dir() {
  auto home = core::app_home_dir();
  if (!home) return std::nullopt;
  return *home / "logs";
}

std::optional<std::filesystem::path> crash_log_path() {
  auto dir = logs_dir();
  if (!dir) return std::nullopt;
  return *dir / "webview-crashes.jsonl";
}

std::optional<std::filesystem::path> blackbox_path(std::string_view label) {
  std::string safe;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(label[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation bytes belong to the character already replaced
    const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    safe.push_back(keep ? static_cast<char>(c) : '_');
  }
  auto dir = logs_dir();
  if (!dir) return std::nullopt;
  return *dir / ("blackbox-" + safe + ".json");
}

void put_webview_beat(const std::string& label, std::uint64_t at_ms) {
  std::lock_guard lock(g_beats_mu);
  beats()[label] = at_ms;
}

std::optional<std::uint64_t> webview_beat(const std::string& label) {
  std::lock_guard lock(g_beats_mu);
  auto it = beats().find(label);
  if (it == beats().end()) return std::nullopt;
  return it->second;
}

void append_crash_record(const std::string& label, const std::string& kind, std::optional<std::string> detail,
                         core::Clock& clock) {
  std::fprintf(stderr, "[webview-guard] %s: %s %s\n", label.c_str(), kind.c_str(), detail ? detail->c_str() : "");
  auto path = crash_log_path();
  if (!path) return;
  CrashRecord r{clock.now_ms(), label, kind, std::move(detail), std::nullopt};
  if (auto beat = webview_beat(label)) r.beat_ago_ms = r.at_ms > *beat ? r.at_ms - *beat : 0;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  std::ofstream out(*path, std::ios::app | std::ios::binary);
  out << write_crash_record_json(r) << '\n';
}

void blackbox_put(const std::string& label, std::string_view scene, core::Clock& clock) {
  if (scene.size() > kMaxBlackboxBytes) return;
  put_webview_beat(label, clock.now_ms());
  auto path = blackbox_path(label);
  if (!path) return;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  // A reader at the next start must never see half a scene.
  const std::filesystem::path tmp = path->string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc | std::ios::binary);
    out.write(scene.data(), static_cast<std::streamsize>(scene.size()));
    out.close();
    if (!out) return;
  }
  std::filesystem::rename(tmp, *path, ec);
}

json::value crash_scene_take(const std::string& label) {
  json::array records;
  if (auto path = crash_log_path()) {
    if (auto text = core::read_file_if_exists(path->string()); text && *text) {
      std::error_code ec;
      std::filesystem::remove(*path, ec);
      std::vector<CrashRecord> taken;
      std::string_view rest(**text);
      while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto r = parse_crash_record_line(line)) taken.push_back(std::move(*r));
      }
      const std::size_t from = taken.size() > kMaxRecords ? taken.size() - kMaxRecords : 0;
      for (std::size_t i = from; i < taken.size(); ++i) {
        records.push_back(core::parse_json(write_crash_record_json(taken[i]))->value);
      }
    }
  }
  json::value blackbox = nullptr;
  if (auto path = blackbox_path(label)) {
    if (auto text = core::read_file_if_exists(path->string()); text && *text) blackbox = json::value(**text);
  }
  json::object out;
  out["records"] = std::move(records);
  out["blackbox"] = std::move(blackbox);
  return out;
}

}  // namespace qv::desktop
