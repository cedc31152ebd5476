// The terminal commands: attach (a redraw of the whole terminal), read,
// write, resize and the user's own shell.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/command_router.h"
#include "core/json.h"
#include "core/clock.h"
#include "shell/pty_session.h"

namespace qv::shell {

// The redraw text of a terminal (under its terminal lock).
std::string pty_redraw_text(PtySession& s);

qv::core::Result<std::shared_ptr<PtySession>> pty_session_for(const std::string& run_id);

qv::core::Result<std::string> open_user_shell(std::shared_ptr<qv::core::AppHost> app, const std::string& run_id,
                                              const std::optional<std::string>& session_id,
                                              const std::optional<std::string>& cwd, std::optional<int> cols,
                                              std::optional<int> rows, core::Clock& clock);

void register_pty_commands(qv::core::CommandBodies& bodies, core::Clock* clock);

}  // namespace qv::shell
