// The import commands: `migrate_probe`, `migrate_list_files`,
// `migrate_read_file`, `migrate_existing_dirs`, `migrate_cursor_sessions`,
// `migrate_cursor_bundle`, `migrate_zcode_sessions`, `migrate_zcode_bundle`.
// Other tools' files are only ever read.
#pragma once

#include "core/command_router.h"
#include "core/json.h"
#include "migrate/migration_sources.h"

namespace qv::migrate {

// The five probe rows {kind, installed, root, sessions, note} in the fixed
// order; one source's failure is reported in its own row only.
core::json::array probe_sources(const HomeLookup& home);

// `home` defaults to the user's home folder.
void register_migrate_commands(core::CommandBodies& bodies, HomeLookup home = nullptr);

}  // namespace qv::migrate
