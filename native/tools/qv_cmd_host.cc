// The test host: the native half without a window. Reads one JSON request per
// line on stdin and writes answers and events as JSON lines on stdout:
//   in   {"id":1,"cmd":"name","args":{...}}   (or "payload":"<base64>";
//        optional "headers":{...} and "label":"main")
//   out  {"id":1,"ok":true,"result":...} | {"id":1,"ok":true,"bytes":"<base64>"}
//        {"id":1,"ok":false,"error":"<text>"} | {"event":"name","payload":...}
// On end of input it waits for the calls still running, then exits.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "app/command_bodies.h"
#include "browser/timing.h"
#include "core/app_host.h"
#include "core/base64.h"
#include "core/command_router.h"
#include "core/json.h"
#include "core/panic_report.h"
#include "core/secret_store.h"
#include "core/service_config.h"
#include "core/shutdown.h"
#include "core/window_ops.h"
#include "desktop/integration.h"
#include "platform/ax_helper.h"
#include "core/thread_name.h"
#include "tools/test_commands.h"
#include "workspace/pdf_text.h"

namespace {

namespace core = qv::core;
namespace json = boost::json;

std::mutex g_out_mu;

void write_line(const json::value& v) {
  std::string line = core::to_json(v);
  line.push_back('\n');
  std::lock_guard lock(g_out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

struct InFlight {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t count = 0;
  void add() {
    std::lock_guard lock(mu);
    ++count;
  }
  void done() {
    {
      std::lock_guard lock(mu);
      --count;
    }
    cv.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return count == 0; });
  }
};

json::object answer_line(const json::value& id, core::ReplyOutcome o) {
  json::object out;
  out["id"] = id;
  switch (o.kind) {
    case core::ReplyOutcome::Kind::Json:
      out["ok"] = true;
      out["result"] = std::move(o.value);
      break;
    case core::ReplyOutcome::Kind::Bytes:
      out["ok"] = true;
      out["bytes"] = core::base64_encode(o.bytes);
      break;
    case core::ReplyOutcome::Kind::Error:
      out["ok"] = false;
      out["error"] = std::move(o.bytes);
      break;
  }
  return out;
}

void fail_line(const json::value& id, std::string text) {
  write_line(answer_line(id, core::ReplyOutcome{core::ReplyOutcome::Kind::Error, nullptr, std::move(text)}));
}

bool set_browser_timing_overrides(std::string_view list) {
  auto timing = qv::browser::browser_timing();
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view name = item.substr(0, eq);
    unsigned long ms = 0;
    const auto value = item.substr(eq + 1);
    if (std::from_chars(value.data(), value.data() + value.size(), ms).ec != std::errc()) return false;
    if (name == "connector_pairing") timing.connector_pairing = std::chrono::milliseconds(ms);
    else if (name == "attach_limit") timing.attach_limit = std::chrono::milliseconds(ms);
    else if (name == "install_poll") timing.install_poll = std::chrono::milliseconds(ms);
    else return false;
  }
  qv::browser::set_browser_timing(timing);
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: qv-cmd-host [--service-origin http://127.0.0.1:PORT] [--updater-key BASE64]\n"
               "                   [--browser-timing NAME=MS,...] [--without-body COMMAND]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], qv::platform::kAccessibilityHelperSubcommand) == 0) {
    return qv::platform::accessibility_helper_main(argc, argv);
  }
  core::install_panic_report();
  qv::app::CommandOptions options;
  std::vector<std::string> without_bodies;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--service-origin") == 0 && i + 1 < argc) {
      if (auto s = core::override_service_origin(argv[++i]); !s) {
        std::fprintf(stderr, "qv-cmd-host: %s\n", s.error().c_str());
        return 2;
      }
    } else if (std::strcmp(argv[i], "--updater-key") == 0 && i + 1 < argc) {
      // A test signing key, so a test can serve packages it signed itself.
      options.updater_public_key = argv[++i];
    } else if (std::strcmp(argv[i], "--browser-timing") == 0 && i + 1 < argc) {
      // Shortened browser limits, "name=ms,..." (connector_pairing,
      // attach_limit, install_poll), so tests need not sleep through them.
      if (!set_browser_timing_overrides(argv[++i])) return usage();
    } else if (std::strcmp(argv[i], "--pdf-helper-limits") == 0 && i + 1 < argc) {
      auto limits = qv::workspace::parse_pdf_text_limits(argv[++i]);
      if (!limits) return usage();
      qv::workspace::set_pdf_text_limits(std::move(*limits));
    } else if (std::strcmp(argv[i], "--without-body") == 0 && i + 1 < argc) {
      // Leaves a built command's body out, so a test can drive the answer of
      // a command this build does not provide.
      without_bodies.emplace_back(argv[++i]);
    } else {
      return usage();
    }
  }

  core::Runtime rt;
  core::Runtime::set_current(&rt);
  auto host = std::make_shared<core::CallbackAppHost>([](std::string_view event, const json::value& payload) {
    json::object line;
    line["event"] = event;
    line["payload"] = payload;
    write_line(line);
  });
  core::install_app_host(host);

  // Without a session bus (most web integration tests) secrets live in
  // memory for the life of this test process; nothing is written anywhere.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    core::install_secret_store(std::make_shared<core::MemorySecretStore>());
  }
  // A main window that only records what is asked of it; the desktop
  // integration runs for real on the session bus when there is one, and its
  // quit is the page's warning (the end of input ends this host).
  core::install_window_ops(std::make_shared<core::RecordingWindowOps>());
  auto desktop = qv::desktop::DesktopIntegration::start([host] { host->emit("app-will-quit", nullptr); });
  if (auto st = desktop->build_tray(); !st) std::fprintf(stderr, "qv-cmd-host: tray: %s\n", st.error().c_str());

  core::CommandBodies bodies;
  if (without_bodies.empty()) {
    qv::app::register_all_commands(bodies, options);
  } else {
    core::CommandBodies all;
    qv::app::register_all_commands(all, options);
    for (const std::string& name : all.names()) {
      if (std::find(without_bodies.begin(), without_bodies.end(), name) == without_bodies.end()) {
        bodies.add(name, *all.find(name));
      }
    }
  }
  qv::tools::register_test_commands(bodies, rt);
  core::CommandDispatcher dispatcher(bodies, rt);
  InFlight inflight;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto parsed = core::parse_json(line);
    if (!parsed || !parsed->value.is_object()) {
      fail_line(nullptr, parsed ? "request must be a JSON object" : parsed.error());
      continue;
    }
    auto doc = std::make_shared<core::ParsedJson>(std::move(parsed).value());
    const json::object& req = doc->value.get_object();
    json::value id = req.contains("id") ? req.at("id") : json::value(nullptr);
    const json::value* cmd = req.if_contains("cmd");
    if (!cmd || !cmd->is_string()) {
      fail_line(id, "request needs a text \"cmd\"");
      continue;
    }

    core::CommandCall call;
    call.name = std::string(cmd->get_string());
    if (const json::value* payload = req.if_contains("payload")) {
      auto bytes = payload->is_string() ? core::base64_decode(std::string(payload->get_string())) : std::nullopt;
      if (!bytes) {
        fail_line(id, "\"payload\" must be base64 text");
        continue;
      }
      call.args = core::CommandArgs::from_bytes(std::move(*bytes));
    } else if (req.contains("args")) {
      call.args = core::CommandArgs::from_document(doc, "/args");
    }
    if (const json::value* headers = req.if_contains("headers"); headers && headers->is_object()) {
      for (const auto& kv : headers->get_object()) {
        std::string name(kv.key());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        call.headers.emplace_back(std::move(name),
                                  kv.value().is_string() ? std::string(kv.value().get_string()) : core::to_json(kv.value()));
      }
    }
    if (const json::value* label = req.if_contains("label"); label && label->is_string()) {
      call.webview_label = std::string(label->get_string());
    }
    call.app = host;
    inflight.add();
    call.reply = core::Reply([id, &inflight](core::ReplyOutcome o) {
      write_line(answer_line(id, std::move(o)));
      inflight.done();
    });
    dispatcher.submit(std::move(call));
  }
  inflight.wait_idle();
  // The end of input is this host's quit.
  core::run_shutdown();
  std::fflush(stdout);
  // Detached blocking threads may still hold resources; leave without running
  // static destructors underneath them.
  std::_Exit(0);
}
