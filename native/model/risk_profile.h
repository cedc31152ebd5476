// The device facts the service's risk control receives, gathered once per
// process from files of the system (read below an injectable root).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"

namespace qv::model {

struct RiskSources {
  std::filesystem::path root = "/";  // /etc/machine-id, /etc/os-release, /sys/class/dmi/id below it
  std::optional<std::filesystem::path> app_home;  // none: the home folder is unknown
  std::function<std::int64_t()> now_seconds;      // the wall clock, seconds since 1970
};

struct NativeRiskProfile {
  std::string machine_id;
  std::string os_version;
  bool is_vm = false;
  std::int64_t install_ts = 0;
};

NativeRiskProfile compute_native_risk_profile(const RiskSources& src);
qv::core::json::object risk_profile_record(const NativeRiskProfile& p);

// 16 lower-case hex digits of SipHash-1-3 (zero keys) over the id and 0xFF.
std::string machine_id_of(std::string_view id);

// The profile of this process, computed on the first call.
const NativeRiskProfile& collect_native_risk();

}  // namespace qv::model
