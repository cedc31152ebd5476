/*
 * Sorts the arguments of one launch into flags, a service origin and deep links. Unrecognised
 * arguments cause no error and remain only in the full list.
 */
#include "host/launch_args.h"

#include <strings.h>

namespace qv::host {

// The prefix is 8 characters long, so a bare "quorvik:" with nothing after it is not a link.
bool is_deep_link(const std::string& arg) { return arg.size() > 8 && strncasecmp(arg.c_str(), "quorvik:", 8) == 0; }

core::Result<LaunchArgs> parse_launch_args(const std::vector<std::string>& args) {
  LaunchArgs out;
  out.all = args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--automation") {
      out.automation = true;
    } else if (a == "--autostart") {
      out.autostart = true;
    } else if (a == "--service-origin") {
      if (i + 1 >= args.size()) return core::err("--service-origin needs a value");
      // Advancing i consumes the value, so it is not examined as an argument itself.
      out.service_origin = args[++i];
    } else if (is_deep_link(a)) {
      out.deep_links.push_back(a);
    }
  }
  // A loopback service is for tests only: never without the automation flag.
  if (out.service_origin && !out.automation) return core::err("--service-origin is accepted only with --automation");
  return out;
}

}  // namespace qv::host
