// Installing the Connector extension: the folder is written, the platform's
// automatic step (loading the folder into the chosen browser) runs, and after
// a successful step the command waits for the extension to connect.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_host.h"
#include "core/result.h"

namespace qv::browser {

struct InstallTarget {
  std::string_view kind;      // the argument's value
  std::string_view app_name;  // the application the automatic step drives
  std::string_view extensions_page;
};
// chrome, edge, brave, chrome-for-testing and chromium.
const std::vector<InstallTarget>& install_targets();

struct AutoInstallOutcome {
  std::optional<std::string> error;
  std::vector<std::string> steps;
};
using AutoInstallStep =
    std::function<AutoInstallOutcome(const std::string& folder, std::string_view app_name, std::string_view page)>;

// This platform cannot drive a browser's extensions page: always the
// NOT_SUPPORTED answer, touching nothing.
AutoInstallOutcome auto_install_extension(const std::string& folder, std::string_view app_name,
                                          std::string_view page);

// The command's answer {connected, steps, folder, error}, or a rejection text
// (folder not writable, unknown browser, failed background task).
boost::asio::awaitable<core::Result<boost::json::object>> install_extension(
    std::shared_ptr<core::AppHost> app, std::string browser, AutoInstallStep step = auto_install_extension);

}  // namespace qv::browser
