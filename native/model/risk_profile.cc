#include "model/risk_profile.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/data_dirs.h"
#include "core/service_config.h"
#include "core/fs.h"
#include "model/proxy_settings.h"
#include "model/siphash.h"

namespace qv::model {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

fs::path under(const fs::path& root, const char* abs) { return root / fs::path(abs).relative_path(); }

std::string os_release_value(const std::string& text, std::string_view key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string v = std::string(qv::core::trim_unicode_white_space(line.substr(key.size() + 1)));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
  }
  return {};
}

std::string lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

}  // namespace

std::string machine_id_of(std::string_view id) {
  std::string data(id);
  data.push_back('\xFF');
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(siphash13(data)));
  return buf;
}

NativeRiskProfile compute_native_risk_profile(const RiskSources& src) {
  NativeRiskProfile p;
  // The hardware UUID is readable by root only; the machine id stands in.
  const std::string id = std::string(qv::core::trim_unicode_white_space(read_text(under(src.root, "/etc/machine-id"))));
  if (!id.empty()) p.machine_id = machine_id_of(id);

  std::string release = read_text(under(src.root, "/etc/os-release"));
  if (release.empty()) release = read_text(under(src.root, "/usr/lib/os-release"));
  p.os_version = os_release_value(release, "VERSION_ID");

  static constexpr const char* kMarkers[] = {"virtual", "vmware", "qemu", "kvm", "parallels",
                                             "hyper-v", "xen", "virtualbox", "vbox"};
  std::string model;
  for (const char* f : {"/sys/class/dmi/id/product_name", "/sys/class/dmi/id/sys_vendor"}) {
    model += lower(std::string(qv::core::trim_unicode_white_space(read_text(under(src.root, f))))) + "\n";
  }
  for (const char* m : kMarkers) {
    if (model.find(m) != std::string::npos) p.is_vm = true;
  }

  const std::int64_t now = src.now_seconds ? src.now_seconds() : 0;
  p.install_ts = now;
  if (src.app_home) {
    const fs::path file = *src.app_home / ".install_ts";
    const std::string text = std::string(qv::core::trim_unicode_white_space(read_text(file)));
    std::int64_t v = 0;
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (!digits.empty() && ec == std::errc() && ptr == digits.data() + digits.size() && v > 0) {
      p.install_ts = v;
    } else {
      std::error_code e;
      fs::create_directories(*src.app_home, e);
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << now;
    }
  }
  return p;
}

qv::core::json::object risk_profile_record(const NativeRiskProfile& p) {
  qv::core::json::object o;
  o["machine_id"] = p.machine_id;
  o["platform"] = "linux";
  o["os_version"] = p.os_version;
  o["is_vm"] = p.is_vm;
  o["install_ts"] = p.install_ts;
  o["app_version"] = qv::core::kAppVersion;
  return o;
}

const NativeRiskProfile& collect_native_risk() {
  static const NativeRiskProfile profile = [] {
    RiskSources src;
    if (auto home = qv::core::app_home_dir()) src.app_home = *home;
    src.now_seconds = [] {
      auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
      return s.count() < 0 ? std::int64_t{0} : static_cast<std::int64_t>(s.count());
    };
    return compute_native_risk_profile(src);
  }();
  return profile;
}

}  // namespace qv::model
