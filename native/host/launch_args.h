// The command line of one launch.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace qv::host {

struct LaunchArgs {
  bool automation = false;
  bool autostart = false;  // exactly "--autostart"
  std::optional<std::string> service_origin;
  std::vector<std::string> deep_links;  // arguments of the quorvik scheme, as given
  std::vector<std::string> all;         // every argument after the program path
};

// Fails on --service-origin without --automation or without a value.
core::Result<LaunchArgs> parse_launch_args(const std::vector<std::string>& args);

// True for a URL of the program's own deep-link scheme (any letter case).
bool is_deep_link(const std::string& arg);

}  // namespace qv::host
