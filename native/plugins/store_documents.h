// The key-value store plugin: JSON documents in the application's data
// folder, addressed by resource ids, with change events.
//
//   plugin:store|load {path, options?: {autoSave?, defaults?}} -> rid
//   plugin:store|get_store {path} -> rid or null
//   get {rid,key} -> [value, exists]; set {rid,key,value}; has/delete {rid,key}
//   clear/reset/keys/values/entries/length/save {rid}; reload {rid, options?}
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/command_router.h"
#include "core/json.h"
#include "core/result.h"

namespace qv::plugins {

// One change of one key, as "store://change" carries it.
struct StoreChange {
  std::uint64_t rid;
  std::string key;
  core::json::value value;
  bool exists;
};

class StoreDocuments {
 public:
  explicit StoreDocuments(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // The document's path must be relative and stay inside the folder.
  core::Result<std::uint64_t> load(std::string_view path, bool auto_save, std::optional<core::json::object> defaults);
  std::optional<std::uint64_t> find(std::string_view path) const;

  core::Result<core::json::array> get(std::uint64_t rid, std::string_view key);
  core::Result<StoreChange> set(std::uint64_t rid, std::string_view key, core::json::value value);
  core::Result<bool> has(std::uint64_t rid, std::string_view key);
  // The change to announce when the key existed.
  core::Result<std::optional<StoreChange>> remove(std::uint64_t rid, std::string_view key);
  core::Result<std::vector<StoreChange>> clear(std::uint64_t rid);
  core::Result<std::vector<StoreChange>> reset(std::uint64_t rid);
  core::Result<core::json::object> document(std::uint64_t rid);
  core::Status reload(std::uint64_t rid, bool ignore_defaults);
  core::Status save(std::uint64_t rid);

 private:
  struct Doc {
    std::filesystem::path file;
    std::string path;
    core::json::object data;
    std::optional<core::json::object> defaults;
    bool auto_save = true;
  };
  core::Result<Doc*> doc(std::uint64_t rid);
  core::Status write(const Doc& d);
  core::Status after_change(Doc& d);

  std::filesystem::path folder_;
  mutable std::mutex mu_;
  std::map<std::uint64_t, Doc> docs_;
  std::uint64_t next_rid_ = 1;
};

// Registers the plugin's operations; documents live in the app data folder.
void register_store_commands(core::CommandBodies& bodies);

}  // namespace qv::plugins
