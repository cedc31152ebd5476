/*
 * Runs the install command from start to answer. The server is started and the extension folder
 * written before the browser name is looked up; the platform step then runs, and the connector
 * slot is polled for a session that was not there beforehand. Failures before or around the step
 * reject the command, while a step that reports an error, or a wait that runs out, still yields an
 * answer object with connected set to false.
 */
#include "browser/connector/connector_install.h"

#include <boost/json/array.hpp>

#include "browser/bounded_wait.h"
#include "browser/cdp_session.h"
#include "browser/connector/connector_extension.h"
#include "browser/connector/connector_server.h"
#include "browser/timing.h"
#include "core/command_error.h"
#include "core/runtime.h"
#include "core/utf8.h"

namespace qv::browser {

// The vector is static and constant, so a pointer to a row stays valid while install_extension is
// suspended and while the step runs.
const std::vector<InstallTarget>& install_targets() {
  static const std::vector<InstallTarget> t = {
      {"chrome", "Google Chrome", "chrome://extensions"},
      {"edge", "Microsoft Edge", "edge://extensions"},
      {"brave", "Brave Browser", "brave://extensions"},
      {"chrome-for-testing", "Google Chrome for Testing", "chrome://extensions"},
      {"chromium", "Chromium", "chrome://extensions"},
  };
  return t;
}

// Because the error is set, install_extension with this default step answers at once and never
// starts polling.
AutoInstallOutcome auto_install_extension(const std::string&, std::string_view, std::string_view) {
  return {core::coded_error(core::CommandErrorCode::NOT_SUPPORTED,
                            "automatic extension install is only available on macOS for now"),
          {}};
}

asio::awaitable<core::Result<json::object>> install_extension(std::shared_ptr<core::AppHost> app, std::string browser,
                                                             AutoInstallStep step) {
  // Started first, so that the extension has something to dial as soon as the browser loads it.
  ensure_connector_server();
  auto written = write_connector_extension(app.get());
  if (!written) co_return core::err(std::move(written).error());
  // The path goes into a JSON answer, whose strings have to be UTF-8, and the step gets the same
  // text.
  const std::string folder = core::utf8_sanitize(written->string());

  const InstallTarget* target = nullptr;
  for (const auto& t : install_targets()) {
    if (t.kind == browser) target = &t;
  }
  if (!target) {
    co_return core::err(core::coded_error(core::CommandErrorCode::INVALID_ARGUMENT,
                                          "unknown browser " + browser + "; use chrome, edge or brave"));
  }

  // Taken before the step, since the extension may connect while the step still runs. Holding the
  // reference also keeps the old session alive, so a new one cannot reuse its address and compare
  // equal.
  const SessionRef before = slot_session(Slot::Connector);
  AutoInstallOutcome outcome;
  if (core::Runtime* rt = core::Runtime::current()) {
    // The step is copied into the job; target points into the static table, so the job depends on
    // nothing that is changed here.
    auto job = [step, folder, target] { return step(folder, target->app_name, target->extensions_page); };
    auto r = co_await rt->blocking(std::move(job));
    if (!r) co_return core::err(std::move(r).error());
    outcome = std::move(*r);
  } else {
    outcome = step(folder, target->app_name, target->extensions_page);
  }

  json::array steps;
  for (auto& s : outcome.steps) steps.emplace_back(s);
  auto answer = [&](bool connected, json::value error) {
    return json::object{{"connected", connected}, {"steps", steps}, {"folder", folder}, {"error", std::move(error)}};
  };
  if (outcome.error) co_return answer(false, json::value(*outcome.error));

  const auto timing = browser_timing();
  // The slot is checked before the first pause, so a connection made during the step is answered
  // without delay.
  for (unsigned checks = 0; checks < timing.install_checks; ++checks) {
    // Only a connection made after the step counts.
    if (SessionRef now = slot_session(Slot::Connector); now && now != before) co_return answer(true, nullptr);
    co_await pause_for(timing.install_poll);
  }
  co_return answer(false, json::value("the extension did not connect within 15 seconds after loading"));
}

}  // namespace qv::browser
