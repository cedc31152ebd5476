// Who may use the command channel: only the main view, from the app origin,
// with this launch's invoke key. Kept free of GTK so every rule is tested.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::host {

inline constexpr std::string_view kAppScheme = "quorvikapp";
inline constexpr std::string_view kAppOrigin = "quorvikapp://localhost";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kInvokeKeyHeader = "x-qv-invoke-key";

struct IpcRequestFacts {
  std::string method;
  std::optional<std::string> origin;      // the Origin header, exactly as sent
  std::optional<std::string> invoke_key;  // the invoke-key header
  bool from_main_view = false;
};

enum class IpcVerdict { Preflight, Call, Refuse };

IpcVerdict judge_ipc_request(const IpcRequestFacts& facts, std::string_view expected_key);

// The command name from the request path ("/plugin%3Astore%7Cload" ->
// "plugin:store|load"); nothing for an empty name.
std::optional<std::string> command_from_path(std::string_view path);

// A fresh random key (hex) for this launch.
std::string new_invoke_key();

}  // namespace qv::host
