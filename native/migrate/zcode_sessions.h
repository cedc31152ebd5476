// ZCode's sessions in its session database: the list the import wizard
// offers (deleted tasks left out) and one session's messages and parts.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "migrate/migration_sources.h"

namespace qv::migrate {

// Part data longer than this is replaced by {"type":"oversized","bytes":N}.
inline constexpr std::size_t kMaxPartDataBytes = 4'194'304;

// Ids of deleted tasks in ZCode's tasks index; empty whenever anything fails.
std::set<std::string> zcode_deleted_task_ids(const HomeLookup& home);

// `migrate_zcode_sessions`: the summaries, newest update first.
core::Result<core::json::array> zcode_sessions(const HomeLookup& home);
// `migrate_zcode_bundle`: {messages, parts}.
core::Result<core::json::object> zcode_bundle(std::string_view session_id, const HomeLookup& home);

}  // namespace qv::migrate
