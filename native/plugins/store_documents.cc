/*
 * Keeps JSON objects in memory under numeric ids and mirrors them to files below one folder. load
 * turns a relative path into an id; the other operations take that id, look the document up
 * through doc and work on the copy in memory, which only reload refreshes from disk. Changes pass
 * through after_change, which rewrites the whole file when auto-save is on; otherwise the file
 * waits for save. Public operations take mu_ once and the private helpers rely on it being held,
 * because std::mutex must not be locked twice by one thread. Changes are returned as StoreChange
 * values, so announcing them is left to the caller.
 */
#include "plugins/store_documents.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/fs.h"

namespace qv::plugins {
namespace json = boost::json;

namespace {

// Refuses any ".." component, even in "a/../b.json", which would stay inside. Normalising makes
// "./ui.json" and "ui.json" the same path, and load and find depend on that when they compare
// files.
core::Result<std::filesystem::path> checked_relative(const std::filesystem::path& folder, std::string_view path) {
  std::filesystem::path p(path);
  // An absolute path has to be refused before the join, because folder / "/x" yields "/x" and
  // drops the folder.
  if (path.empty() || p.is_absolute()) return core::err("invalid store path: " + std::string(path));
  for (const auto& part : p) {
    if (part == "..") return core::err("invalid store path: " + std::string(path));
  }
  return folder / p.lexically_normal();
}

// A missing document reads as none. Anything but a regular file (a folder,
// a FIFO that would never answer) is refused, and so is a file we cannot
// read: answering it as empty would let the next save overwrite it.
core::Result<std::optional<json::object>> read_document(const std::filesystem::path& file) {
  auto read = core::read_file_if_exists(file.string());
  if (!read) return core::err("cannot read the store file " + file.string() + ": " + read.error());
  // The outer result tells a failed read from a successful one, the inner optional tells a missing
  // file from a present one. Callers apply defaults only in the missing case.
  if (!*read) return std::optional<json::object>();
  const std::string& text = **read;
  // A zero-length file counts as an existing, empty document, so defaults do not apply to it.
  if (text.empty()) return std::optional<json::object>(json::object());
  auto parsed = core::parse_json(text);
  if (!parsed || !parsed->value.is_object()) return core::err("store file is not a JSON object: " + file.string());
  return std::optional<json::object>(std::move(parsed->value.get_object()));
}

}  // namespace

// Call with mu_ held. The pointer refers into a std::map node, which stays put when other
// documents are added.
core::Result<StoreDocuments::Doc*> StoreDocuments::doc(std::uint64_t rid) {
  auto it = docs_.find(rid);
  if (it == docs_.end()) return core::err("store resource not found: " + std::to_string(rid));
  return &it->second;
}

// Call with mu_ held: the temporary name is fixed per document, so two writers at once would share
// it.
core::Status StoreDocuments::write(const Doc& d) {
  std::error_code ec;
  std::filesystem::create_directories(d.file.parent_path(), ec);
  if (ec) return core::err("cannot create the store folder: " + ec.message());
  // A temporary file beside the document, synced and renamed over it, so a
  // failed write never leaves half a document.
  const std::string tmp = d.file.string() + ".tmp";
  const std::string text = core::to_json(d.data);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return core::err("cannot write the store: " + d.path);
  // A short count fails the save and skips the fsync. The sync comes before the rename so that the
  // new name is not given to data still waiting to reach the disk.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || std::rename(tmp.c_str(), d.file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return core::err("cannot write the store: " + d.path);
  }
  return core::ok_status();
}

// Runs after the data in memory has changed, so an error from here means the file was not updated,
// not that the change was undone.
core::Status StoreDocuments::after_change(Doc& d) { return d.auto_save ? write(d) : core::ok_status(); }

core::Result<std::uint64_t> StoreDocuments::load(std::string_view path, bool auto_save,
                                                 std::optional<json::object> defaults) {
  auto file = checked_relative(folder_, path);
  if (!file) return core::err(file.error());
  std::lock_guard lock(mu_);
  // A file that is already open keeps its first settings: auto_save and defaults of this call are
  // ignored and its id is returned.
  for (auto& [rid, d] : docs_) {
    if (d.file == *file) return rid;
  }
  Doc d;
  d.file = *file;
  d.path = std::string(path);
  d.auto_save = auto_save;
  d.defaults = defaults;
  auto data = read_document(*file);
  if (!data) return core::err(data.error());
  // Defaults fill in only for a missing file, and they stay in memory until a change or a save
  // writes them.
  if (*data) d.data = std::move(**data);
  else if (defaults) d.data = *defaults;
  // The id is taken only after the read succeeded, so a refused load leaves no entry behind.
  const std::uint64_t rid = next_rid_++;
  docs_.emplace(rid, std::move(d));
  return rid;
}

// Finds only documents that load has opened; a file that merely exists on disk, or an invalid
// path, gives none.
std::optional<std::uint64_t> StoreDocuments::find(std::string_view path) const {
  auto file = checked_relative(folder_, path);
  if (!file) return std::nullopt;
  std::lock_guard lock(mu_);
  for (const auto& [rid, d] : docs_) {
    if (d.file == *file) return rid;
  }
  return std::nullopt;
}

// The second element separates a stored null, [null,true], from a missing key, [null,false].
core::Result<json::array> StoreDocuments::get(std::uint64_t rid, std::string_view key) {
  std::lock_guard lock(mu_);
  auto d = doc(rid);
  if (!d) return core::err(d.error());
  json::array out;
  if (const json::value* v = (*d)->data.if_contains(key)) {
    out.push_back(*v);
    out.push_back(true);
  } else {
    out.push_back(nullptr);
    out.push_back(false);
  }
  return out;
}

core::Result<StoreChange> StoreDocuments::set(std::uint64_t rid, std::string_view key, json::value value) {
  std::lock_guard lock(mu_);
  auto d = doc(rid);
  if (!d) return core::err(d.error());
  (*d)->data[key] = value;
  if (auto st = after_change(**d); !st) return core::err(st.error());
  // The value was copied into the document above, so it can be moved out here. A change is
  // reported even if the new value equals the old one.
  return StoreChange{rid, std::string(key), std::move(value), true};
}

core::Result<bool> StoreDocuments::has(std::uint64_t rid, std::string_view key) {
  std::lock_guard lock(mu_);
  auto d = doc(rid);
  if (!d) return core::err(d.error());
  return (*d)->data.contains(key);
}

core::Result<std::optional<StoreChange>> StoreDocuments::remove(std::uint64_t rid, std::string_view key) {
  std::lock_guard lock(mu_);
  auto d = doc(rid);
  if (!d) return core::err(d.error());
  // A missing key is a success without a change, and nothing is written.
  if (!(*d)->data.erase(key)) return std::optional<StoreChange>();
  if (auto st = after_change(**d); !st) return core::err(st.error());
  return std::optional<StoreChange>(StoreChange{rid, std::string(key), nullptr, false});
}

core::Result<std::vector<StoreChange>> StoreDocuments::clear(std::uint64_t rid) {
  std::lock_guard lock(mu_);
  auto d = doc(rid);
  if (!d) return core::err(d.error());
  std::vector<StoreChange> changes;
  // The keys have to be copied before the clear below destroys them.
  for (const auto& kv : (*d)->data) changes.push_back({rid, std::string(kv.key()), nullptr, false});
  (*d)->data.clear();
  if (auto st = after_change(**d); !st) return core::err(st.error());
  return changes;
}

// Reports only real differences. With data {"theme":"light","extra":1} and defaults
// {"theme":"dark"}, the first loop reports "extra" as gone and the second reports "theme" as
// "dark".
core::Result<std::vector<StoreChange>> StoreDocuments::reset(std::uint64_t rid) {
  std::lock_guard lock(mu_);
  auto d = doc(rid);
  if (!d) return core::err(d.error());
  Doc& doc = **d;
  // Without defaults the target is an empty object, so reset then removes every key, as clear
  // does.
  const json::object target = doc.defaults.value_or(json::object());
  std::vector<StoreChange> changes;
  for (const auto& kv : doc.data) {
    if (!target.contains(kv.key())) changes.push_back({rid, std::string(kv.key()), nullptr, false});
  }
  for (const auto& kv : target) {
    const json::value* old = doc.data.if_contains(kv.key());
    if (!old || *old != kv.value()) changes.push_back({rid, std::string(kv.key()), kv.value(), true});
  }
  // Assigned only after both loops, since they compare against the old data.
  doc.data = target;
  if (auto st = after_change(doc); !st) return core::err(st.error());
  return changes;
}

// Returns a copy, which the caller can read after the lock is released.
core::Result<json::object> StoreDocuments::document(std::uint64_t rid) {
  std::lock_guard lock(mu_);
  auto d = doc(rid);
  if (!d) return core::err(d.error());
  return (*d)->data;
}

// Drops changes that were not saved and returns no list of what differs. A read error leaves the
// data in memory as it was.
core::Status StoreDocuments::reload(std::uint64_t rid, bool ignore_defaults) {
  std::lock_guard lock(mu_);
  auto d = doc(rid);
  if (!d) return core::err(d.error());
  Doc& doc = **d;
  auto data = read_document(doc.file);
  if (!data) return core::err(data.error());
  // ignore_defaults matters only when the file is missing; an existing file replaces the data as
  // it stands, without merging defaults.
  if (*data) doc.data = std::move(**data);
  else doc.data = ignore_defaults ? json::object() : doc.defaults.value_or(json::object());
  return core::ok_status();
}

core::Status StoreDocuments::save(std::uint64_t rid) {
  std::lock_guard lock(mu_);
  auto d = doc(rid);
  if (!d) return core::err(d.error());
  return write(**d);
}

}  // namespace qv::plugins
