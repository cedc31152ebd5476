/*
 * Registers extra commands that let a test steer timing, cancellation, executors, child processes,
 * name lookup and window recording through ordinary requests. Bodies that take arguments read them
 * first and reject the call with the reader's error when one is bad. The two asynchronous commands
 * move the call into a coroutine on the runtime's executor, which replies later; the others do
 * their work inside the body, except __test_throw, which may pass it to another executor. Some
 * effects outlive the call: the scripted resolver and the kept children sit in function-local
 * statics, so later requests meet what earlier ones left.
 */
#include "tools/test_commands.h"

#include "core/window_ops.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "browser/cdp_connect.h"
#include "browser/tabs.h"
#include "core/app_host.h"
#include "core/args.h"
#include "core/cancel_registry.h"
#include "core/curl_proxy.h"
#include "core/process.h"
#include "preview/preview_protocol.h"
#include "web/scripted_resolver.h"

namespace qv::tools {

using qv::core::CommandCall;
using qv::core::CommandKind;

namespace {

// Waits on a timer rather than a thread. The parameters are taken by value because the coroutine
// keeps running after the command body that spawned it has returned.
boost::asio::awaitable<void> sleep_task(CommandCall call, std::uint64_t ms, std::optional<std::string> cancel_id) {
  auto scope = qv::core::CancelRegistry::global().cancel_token_for(cancel_id);
  auto ex = co_await boost::asio::this_coro::executor;
  // Shared, because the waiter and the handler it posts each hold a copy; a cancel that runs after
  // this coroutine has finished still finds a live timer.
  auto timer = std::make_shared<boost::asio::steady_timer>(ex, std::chrono::milliseconds(ms));
  // The waiter may be called on whichever thread cancels. It posts to the timer's executor instead
  // of cancelling in place, since a timer object is not meant for concurrent use.
  auto handle = scope.token()->add_waiter([timer] {
    boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  });
  // A cancel that came in before this point skips the wait altogether. Cancelling a timer that
  // nobody waits on yet would not shorten a wait started later.
  if (!scope.cancelled()) {
    boost::system::error_code ec;
    // An aborted wait lands in ec instead of throwing out of the coroutine. ec is not examined,
    // because the scope's flag decides the answer below.
    co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
  scope.token()->remove_waiter(handle);
  // Must be read while the scope still holds its token; the next statement empties it.
  const bool cancelled = scope.cancelled();
  scope = {};  // the id leaves the registry before the answer goes out
  if (cancelled) {
    call.reply.reject("cancelled");
  } else {
    call.reply.resolve(nullptr);
  }
}

// The scripted resolver every web command uses in the test host, made on
// the first __test_resolver call.
std::shared_ptr<qv::web::ScriptedResolver> test_resolver() {
  // One lock covers both the check and the install, so two first calls at once cannot install two
  // resolvers. Later calls get the same object, with the scripts set so far.
  static std::mutex mu;
  static std::shared_ptr<qv::web::ScriptedResolver> r;
  std::lock_guard lock(mu);
  if (!r) {
    r = std::make_shared<qv::web::ScriptedResolver>(std::make_shared<qv::web::SystemResolver>());
    qv::web::install_resolver(r);
  }
  return r;
}

qv::core::Result<std::vector<qv::web::ScriptedResolver::Answer>> decode_answers(const qv::core::json::value& v) {
  std::vector<qv::web::ScriptedResolver::Answer> out;
  if (!v.is_array()) return qv::core::err("answers must be a list");
  for (const auto& a : v.get_array()) {
    if (a.is_string()) {
      out.emplace_back(std::string(a.get_string()));
      continue;
    }
    if (!a.is_array()) return qv::core::err("an answer is a list of addresses or an error text");
    std::vector<qv::web::IpAddress> addresses;
    for (const auto& x : a.get_array()) {
      // A value that is not a string and a string that is not an address both end up as nullopt,
      // so they share one error, which quotes the value as JSON.
      auto ip = x.is_string() ? qv::web::parse_ip_address(x.get_string()) : std::nullopt;
      if (!ip) return qv::core::err("not an address: " + qv::core::json::serialize(x));
      addresses.push_back(*ip);
    }
    out.emplace_back(std::move(addresses));
  }
  return out;
}

// Connects the test host to a browser the test started and makes that the
// active session, attached to the given tab (until the launch commands
// exist, this is how host tests reach a browser).
boost::asio::awaitable<void> browser_connect_task(CommandCall call, std::string url, std::uint16_t port,
                                                  std::string tab) {
  qv::browser::CdpConnectArgs args;
  args.url = std::move(url);
  args.port = port;
  auto out = co_await qv::browser::cdp_connect(std::move(args));
  if (!out.ok()) co_return call.reply.reject(out.error);
  // The slot is filled before the tab is looked up, so a call rejected for its tab still leaves
  // this session in the slot.
  qv::browser::set_slot_session(qv::browser::Slot::Browser, out.session);
  auto current = co_await qv::browser::cdp_current_tab(out.session, tab);
  if (!current) co_return call.reply.reject(std::move(current).error());
  call.reply.resolve(boost::json::object{{"tab", current->target_id}});
}

}  // namespace

// Several bodies capture rt by reference, so the runtime must outlive the bodies and whatever
// dispatches to them.
void register_test_commands(qv::core::CommandBodies& bodies, qv::core::Runtime& rt) {
  bodies.add_extra("__test_sleep", CommandKind::Asynchronous, [&rt](CommandCall call) {
    auto ms = qv::core::arg_u64(call, "ms");
    if (!ms) return call.reply.reject(std::move(ms).error());
    auto id = qv::core::arg_optional_string(call, "cancelId");
    if (!id) return call.reply.reject(std::move(id).error());
    // ms and id were copied out of the call beforehand, so moving the call into the coroutine in
    // the same expression does not disturb them.
    boost::asio::co_spawn(rt.executor(), sleep_task(std::move(call), *ms, *id), boost::asio::detached);
  });
  bodies.add_extra("__test_browser_connect", CommandKind::Asynchronous, [&rt](CommandCall call) {
    auto url = qv::core::arg_string(call, "url");
    if (!url) return call.reply.reject(std::move(url).error());
    auto port = qv::core::read_arg<std::uint16_t>(call, "port", qv::core::default_decoder<std::uint16_t>());
    if (!port) return call.reply.reject(std::move(port).error());
    auto tab = qv::core::arg_string(call, "tab");
    if (!tab) return call.reply.reject(std::move(tab).error());
    boost::asio::co_spawn(rt.executor(), browser_connect_task(std::move(call), *url, *port, *tab),
                          boost::asio::detached);
  });
  // Sleeps on the thread that runs the body, unlike __test_sleep, so work queued behind it has to
  // wait.
  bodies.add_extra("__test_block", CommandKind::Synchronous, [](CommandCall call) {
    auto ms = qv::core::arg_u64(call, "ms");
    if (!ms) return call.reply.reject(std::move(ms).error());
    std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
    call.reply.resolve(nullptr);
  });
  // What the preview scheme would answer the web view for a URI.
  bodies.add_extra("__test_preview_request", CommandKind::Synchronous, [](CommandCall call) {
    auto uri = qv::core::arg_string(call, "uri");
    if (!uri) return call.reply.reject(std::move(uri).error());
    auto r = qv::preview::handle_preview_request(*uri);
    qv::core::json::array headers;
    // Headers go out as a list of [name, value] pairs, not as an object, so their order and any
    // repeated names survive.
    for (auto& [k, v] : r.headers) headers.push_back(qv::core::json::array{qv::core::json::string(k), qv::core::json::string(v)});
    call.reply.resolve(qv::core::json::object{{"status", r.status}, {"headers", std::move(headers)}, {"body", r.body}});
  });
  // Lets a test check that a finished __test_sleep left no entry behind, which works because
  // sleep_task drops its scope before it replies.
  bodies.add_extra("__test_cancel_registry_size", CommandKind::Synchronous, [](CommandCall call) {
    call.reply.resolve(static_cast<std::uint64_t>(qv::core::CancelRegistry::global().size()));
  });
  bodies.add_extra("__test_throw", CommandKind::Synchronous, [&rt](CommandCall call) {
    auto on = qv::core::arg_string(call, "on");
    if (!on) return call.reply.reject(std::move(on).error());
    auto message = qv::core::arg_string(call, "message");
    if (!message) return call.reply.reject(std::move(message).error());
    auto key = qv::core::arg_optional_string(call, "key");
    if (!key) return call.reply.reject(std::move(key).error());
    // Checked while the call is still here to be rejected; further down it is moved into the task.
    if (*on != "lane" && *on != "async" && *on != "blocking" && *on != "ordered")
      return call.reply.reject("unknown executor: " + *on);
    if (*on == "lane") throw std::runtime_error(*message);
    // The task owns the call and throws without answering it, so the reply is destroyed along with
    // the task. What the requester then sees is up to the reply and the executor.
    auto task = [c = std::move(call), text = *message]() mutable -> void { throw std::runtime_error(text); };
    if (*on == "async") return rt.post_async(std::move(task));
    if (*on == "blocking") return rt.spawn_blocking(std::move(task));
    rt.post_ordered(key->value_or("__test"), std::move(task));
  });
  bodies.add_extra("__test_emit", CommandKind::Synchronous, [](CommandCall call) {
    auto event = qv::core::arg_string(call, "event");
    if (!event) return call.reply.reject(std::move(event).error());
    auto payload = qv::core::arg_optional_value(call, "payload");
    if (!payload) return call.reply.reject(std::move(payload).error());
    // A missing payload is sent as JSON null. Without an app host the event is skipped and the
    // call still succeeds.
    if (call.app) call.app->emit(*event, payload->value_or(nullptr));
    call.reply.resolve(nullptr);
  });
  bodies.add_extra("__test_spawn", CommandKind::Synchronous, [](CommandCall call) {
    auto program = qv::core::arg_string(call, "program");
    if (!program) return call.reply.reject(std::move(program).error());
    auto args = qv::core::arg_optional_string_list(call, "args");
    if (!args) return call.reply.reject(std::move(args).error());
    auto detach = qv::core::arg_optional_bool(call, "detach");
    if (!detach) return call.reply.reject(std::move(detach).error());
    qv::core::SpawnOptions o;
    o.program = *program;
    o.args = args->value_or(std::vector<std::string>{});
    // The test host writes its JSON lines to stdout, and output from a child sharing that stream
    // would mix with them.
    o.out = o.err = qv::core::Stdio::Null;
    auto child = qv::core::spawn_process(o);
    if (!child) return call.reply.reject(std::move(child).error());
    // Taken now because the handle may be moved into the kept list before the reply is made.
    const auto pid = static_cast<std::int64_t>(child->pid());
    if (detach->value_or(false)) {
      if (auto st = child->detach(); !st) return call.reply.reject(std::move(st).error());
    } else {
      // Kept until the process ends, as a subsystem keeps its children.
      static std::mutex mu;
      // Allocated once and never freed, so the handles in it are not destroyed at process exit.
      // The lock guards the list against calls running at the same time.
      static auto* kept = new std::vector<qv::core::ChildProcess>();
      std::lock_guard lock(mu);
      kept->push_back(std::move(child).value());
    }
    call.reply.resolve(pid);
  });
  bodies.add_extra("__test_resolver", CommandKind::Synchronous, [](CommandCall call) {
    auto name = qv::core::arg_string(call, "name");
    if (!name) return call.reply.reject(std::move(name).error());
    auto answers = qv::core::arg_optional_value(call, "answers");
    if (!answers) return call.reply.reject(std::move(answers).error());
    auto resolver = test_resolver();
    qv::core::json::object out;
    // Read before script() below, so the number belongs to the script that was in force until now.
    out["lookups"] = static_cast<std::uint64_t>(resolver->lookups(*name));
    // Without answers the call only queries the count. If decoding fails, the earlier script stays
    // in place.
    if (*answers) {
      auto script = decode_answers(**answers);
      if (!script) return call.reply.reject(std::move(script).error());
      resolver->script(*name, std::move(*script));
    }
    call.reply.resolve(std::move(out));
  });
  bodies.add_extra("__test_window_ops", CommandKind::Synchronous, [](CommandCall call) {
    // The cast gives null when another kind of window ops is installed; the answer is then an
    // empty list, not an error.
    auto ops = std::dynamic_pointer_cast<qv::core::RecordingWindowOps>(qv::core::installed_window_ops());
    boost::json::array lines;
    if (ops) {
      for (auto& l : ops->take()) lines.emplace_back(l);
    }
    call.reply.resolve(std::move(lines));
  });
  bodies.add_extra("__test_ca", CommandKind::Synchronous, [](CommandCall call) {
    auto file = qv::core::arg_string(call, "file");
    if (!file) return call.reply.reject(std::move(file).error());
    qv::core::set_test_ca_file(*file);
    call.reply.resolve(nullptr);
  });
}

}  // namespace qv::tools
