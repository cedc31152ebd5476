#include "browser/browser_commands.h"

#include "browser/browser_args.h"
#include "browser/cdp_session.h"

namespace qv::browser {

namespace {

// browser_console and browser_network: the filtered read of one log ring.
void read_log(core::CommandCall call, const std::shared_ptr<LogRing> BrowserSession::*ring) {
  auto args = read_record_arg<EventsArgs>(call, decode_events_args);
  if (!args) return call.reply.reject(std::move(args).error());
  auto session = require_browser();
  if (!session) return call.reply.reject(std::move(session).error());
  json::array lines;
  for (auto& line : ((**session).*ring)->read(*args)) lines.emplace_back(std::move(line));
  call.reply.resolve(std::move(lines));
}

}  // namespace

void register_browser_commands(core::CommandBodies& bodies) {
  bodies.add("browser_console", [](core::CommandCall call) { read_log(std::move(call), &BrowserSession::console_log); });
  bodies.add("browser_network", [](core::CommandCall call) { read_log(std::move(call), &BrowserSession::network_log); });
}

}  // namespace qv::browser
