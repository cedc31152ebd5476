// The browser core against Debian's chromium, headless, inside the test
// network namespace: one browser for the whole run, a fresh tab per case.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include <filesystem>
#include <optional>
#include <regex>

#include "browser/action_result.h"
#include "browser/cdp_test_peer.h"
#include "browser/headless_chromium.h"
#include "browser/page_commands.h"
#include "browser/page_eval.h"
#include "browser/tab_commands.h"
#include "browser/tabs.h"
#include "browser/timing.h"
#include "core/base64.h"
#include "http-server/http_test_server.h"
#include "media/image_decode.h"
#include "testing/cmd_host_client.h"
#include "testing/netns.h"
#include "testing/temp_dir.h"

namespace qv::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::fakes::HttpConn;
using qv::fakes::HttpTestServer;
using qv::fakes::LoggedRequest;
using testing::run_on;

void serve_html(HttpTestServer& server, const std::string& path, const std::string& body) {
  server.on(path, [body](const LoggedRequest&, HttpConn& c) {
    c.respond(200, "OK", body, {{"Content-Type", "text/html; charset=utf-8"}});
  });
}

class Chromium : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rt_ = new core::Runtime(2);
    core::Runtime::set_current(rt_);
    browser_ = new testing::HeadlessChromium();
    server_ = new HttpTestServer();
    auto& s = *server_;
    serve_html(s, "/quiet", "<title>Quiet</title><p>still</p>");
    serve_html(s, "/longpoll", "<script>fetch('/hang')</script><p>waiting for news</p>");
    serve_html(s, "/busy", "<script>setInterval(() => fetch('/ping?' + Math.random()), 100)</script>");
    serve_html(s, "/overlay",
               "<div id=o></div><script>const o = document.getElementById('o'); o.__qvOverlay = true;"
               "const t = document.createElement('span'); o.appendChild(t); let n = 0;"
               "setInterval(() => { t.textContent = String(n++); o.setAttribute('data-n', n); }, 30)</script>");
    serve_html(s, "/mutating",
               "<p id=p></p><script>let n = 0; setInterval(() => { p.textContent = String(n++) }, 30)</script>");
    serve_html(s, "/state",
               "<title>🤖 State page</title><script>console.error('bad thing', 7); fetch('/missing')</script>");
    serve_html(s, "/logs",
               "<script>console.log('ALPHA one'); console.log('beta two'); console.log('ALPHA three');"
               "fetch('/missing?session=abc')</script>");
    s.on("/hang", [&s](const LoggedRequest&, HttpConn&) { s.stall(); });
    s.on("/ping", [](const LoggedRequest&, HttpConn& c) { c.respond(200, "OK", "pong"); });
  }
  static void TearDownTestSuite() {
    set_slot_session(Slot::Browser, nullptr);
    delete server_;
    delete browser_;
    core::Runtime::set_current(nullptr);
    delete rt_;
  }
  void SetUp() override {
    ASSERT_TRUE(qv::testing::in_test_netns());
    set_browser_timing(BrowserTiming{});
  }
  void TearDown() override { set_browser_timing(BrowserTiming{}); }

  static SessionRef connect() {
    CdpConnectArgs args;
    args.url = browser_->url();
    args.port = browser_->port();
    auto out = run_on(*rt_, cdp_connect(std::move(args)));
    if (!out.ok()) throw std::runtime_error(out.error);
    return out.session;
  }
  // A new blank tab, attached.
  static CurrentTab fresh_tab(const SessionRef& s) {
    auto id = run_on(*rt_, cdp_create_target(s));
    if (!id) throw std::runtime_error(id.error());
    auto tab = run_on(*rt_, cdp_current_tab(s, *id));
    if (!tab) throw std::runtime_error(tab.error());
    return *tab;
  }
  static void go(const SessionRef& s, const CurrentTab& tab, const std::string& path) {
    auto r = run_on(*rt_, cdp_call(s, "Page.navigate", json::object{{"url", server_->origin() + path}},
                                   tab.cdp_session));
    ASSERT_TRUE(r.ok()) << r.error();
  }

  static core::Runtime* rt_;
  static testing::HeadlessChromium* browser_;
  static HttpTestServer* server_;
};

core::Runtime* Chromium::rt_ = nullptr;
testing::HeadlessChromium* Chromium::browser_ = nullptr;
HttpTestServer* Chromium::server_ = nullptr;

TEST_F(Chromium, TabsAttachOnceAndEvaluate) {
  auto s = connect();
  auto tab = fresh_tab(s);
  const auto sessions = s->tab_sessions.get();
  const auto before = s->next_id.get();
  auto again = run_on(*rt_, cdp_current_tab(s, tab.target_id));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->cdp_session, tab.cdp_session);
  EXPECT_EQ(s->next_id.get(), before + 1) << "only Target.getTargets: no attach, no enable";
  EXPECT_EQ(s->tab_sessions.get(), sessions);
  EXPECT_EQ(run_on(*rt_, cdp_current_tab(s, std::string("nope"))).error(),
            "NOT_FOUND: tab nope not found; run tabs to see the current ones");
  auto tabs = run_on(*rt_, cdp_get_targets(s));
  ASSERT_TRUE(tabs.ok());
  EXPECT_FALSE(tabs_json(*tabs).at(0).as_object().contains("mine"));

  struct Row {
    const char* expression;
    bool ok;
    std::string want;  // JSON of the value, or the start of the failure text
  };
  for (const Row& row : std::vector<Row>{
           {"Promise.resolve(42)", true, "42"},
           {"undefined", true, "null"},
           {"({a: [1, 'x'], b: null})", true, R"({"a":[1,"x"],"b":null})"},
           {"throw new Error('boom')", false, "Error: boom\n    at "},
           {"new Promise((_, reject) => reject(new TypeError('no')))", false, "TypeError: no"},
           {"throw 'plain'", false, "Uncaught"},
           {"syntax error here", false, "SyntaxError: "},
       }) {
    auto r = run_on(*rt_, cdp_evaluate(s, tab.cdp_session, row.expression));
    ASSERT_EQ(r.ok(), row.ok) << row.expression << ": " << (r ? core::to_json(*r) : r.error());
    if (row.ok) EXPECT_EQ(core::to_json(*r), row.want) << row.expression;
    else EXPECT_EQ(r.error().substr(0, row.want.size()), row.want) << row.expression << ": " << r.error();
  }
  EXPECT_EQ(run_on(*rt_, cdp_evaluate_text(s, tab.cdp_session, "'t' + 'xt'")), std::optional<std::string>("txt"));
  EXPECT_EQ(run_on(*rt_, cdp_evaluate_text(s, tab.cdp_session, "42")), std::nullopt);

  // Closing: a refusal of the browser keeps the tab's CDP session, a close
  // forgets it.
  const auto attached = s->tab_sessions.get();
  ASSERT_TRUE(attached.count(tab.target_id));
  EXPECT_FALSE(run_on(*rt_, close_tab(s, "NO-SUCH-TAB")).ok());
  EXPECT_EQ(s->tab_sessions.get(), attached);
  EXPECT_EQ(run_on(*rt_, close_tab(s, tab.target_id)).value(), "closed tab " + tab.target_id);
  EXPECT_FALSE(s->tab_sessions.get().count(tab.target_id));
}

TEST_F(Chromium, TabOwnershipInTheUsersBrowser) {
  CdpConnectArgs args;
  args.url = browser_->url();
  args.port = browser_->port();
  args.user_chrome = true;
  auto out = run_on(*rt_, cdp_connect(std::move(args)));
  ASSERT_TRUE(out.ok()) << out.error;
  auto s = out.session;
  auto listed = run_on(*rt_, list_tabs(s));
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_FALSE(listed->empty());
  for (const auto& t : *listed) EXPECT_EQ(t.at("mine"), json::value(false)) << "the user's own tabs";
  auto opened = run_on(*rt_, open_tab(s, ""));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_FALSE(opened->contains("mine"));
  const std::string id(opened->at("id").as_string());
  EXPECT_TRUE(s->agent_tabs.get().count(id));
  EXPECT_TRUE(s->tab_sessions.get().count(id)) << "attached at once";
  listed = run_on(*rt_, list_tabs(s));
  ASSERT_TRUE(listed.ok());
  std::size_t mine = 0;
  for (const auto& t : *listed) {
    if (t.at("mine").as_bool()) {
      ++mine;
      EXPECT_EQ(t.at("id"), json::value(id));
    }
  }
  EXPECT_EQ(mine, 1u);
  fire_close_signal(*s);
}

TEST_F(Chromium, PagesSettleUnlessTheyKeepBusy) {
  BrowserTiming t;
  t.network_long_lived = 600ms;
  set_browser_timing(t);
  auto s = connect();
  struct Row {
    const char* path;
    bool settles;
  };
  const auto quiet_limit = 2000ms;
  for (const Row& row : std::vector<Row>{{"/quiet", true},
                                         {"/longpoll", true},
                                         {"/overlay", true},
                                         {"/busy", false},
                                         {"/mutating", false}}) {
    auto tab = fresh_tab(s);
    go(s, tab, row.path);
    const auto start = std::chrono::steady_clock::now();
    const bool settled = run_on(*rt_, wait_page_settled(s, tab.cdp_session, 5000ms, quiet_limit));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(settled, row.settles) << row.path;
    if (!row.settles) EXPECT_GE(took, quiet_limit) << row.path;
    else EXPECT_LT(took, quiet_limit + 1000ms) << row.path;
  }
}

TEST_F(Chromium, PageStateReportsWhatTheActionDid) {
  qv::testing::TempDir shots("qv-shots");
  // Before any shots folder is fixed, a result carries no shot.
  auto s = connect();
  auto first = fresh_tab(s);
  auto base = run_on(*rt_, page_url(s, first.cdp_session));
  auto without = run_on(*rt_, page_state(base, "nothing", std::nullopt, s, first.cdp_session));
  EXPECT_TRUE(without.thumb);
  EXPECT_FALSE(without.shot);

  ASSERT_TRUE(global_shot_store().fix_dir(shots.path()));
  auto tab = fresh_tab(s);
  auto baseline = run_on(*rt_, page_url(s, tab.cdp_session));
  EXPECT_EQ(baseline.url, "about:blank");
  go(s, tab, "/state?access_token=SECRET123&x=1");
  EXPECT_TRUE(run_on(*rt_, wait_page_settled(s, tab.cdp_session, 5000ms, 3000ms)));
  s->last_point.set(std::pair{10.5, 20.0});
  auto r = run_on(*rt_, page_state(baseline, "opened", "v", s, tab.cdp_session));
  const std::string page = server_->origin() + "/state?access_token=[REDACTED]&x=1";
  EXPECT_EQ(r.url_before, "about:blank");
  EXPECT_EQ(r.url, server_->origin() + "/state?access_token=SECRET123&x=1");
  EXPECT_EQ(r.title, "State page");
  EXPECT_TRUE(r.opened_tabs.empty());
  // The 404 may add the browser's own "Failed to load resource" entry.
  EXPECT_EQ(r.console.at(0), "[error] bad thing 7") << ::testing::PrintToString(r.console);
  EXPECT_NE(std::find(r.network.begin(), r.network.end(), "200 Document " + page), r.network.end())
      << ::testing::PrintToString(r.network);
  EXPECT_NE(std::find(r.network.begin(), r.network.end(), "404 Fetch " + server_->origin() + "/missing"),
            r.network.end())
      << ::testing::PrintToString(r.network);
  ASSERT_TRUE(r.thumb);
  auto thumb = media::decode_image(*core::base64_decode(*r.thumb));
  ASSERT_TRUE(thumb.ok());
  EXPECT_LE(thumb->width, 320u);
  ASSERT_TRUE(r.shot);
  EXPECT_TRUE(std::regex_match(fs::path(*r.shot).filename().string(), std::regex("[0-9]{13}-0\\.jpg")))
      << *r.shot;
  EXPECT_EQ(fs::path(*r.shot).parent_path(), shots.path());
  const std::string json = action_result_json(r);
  EXPECT_NE(json.find(R"("viewport":[1280.0,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("point":[10.5,20.0]})"), std::string::npos) << json;
  EXPECT_EQ(json.find("SECRET123\",\"console"), std::string::npos);

  auto next = run_on(*rt_, page_state(run_on(*rt_, page_url(s, tab.cdp_session)), "again", std::nullopt, s,
                                      tab.cdp_session));
  EXPECT_FALSE(next.point) << "a point is reported once";
  EXPECT_TRUE(next.console.empty());
}

TEST_F(Chromium, DialogsGetTheirAutomaticAnswer) {
  auto s = connect();
  auto tab = fresh_tab(s);
  struct Row {
    const char* script;
    const char* result;
    const char* line;
  };
  for (const Row& row : std::vector<Row>{
           {"new Promise(r => setTimeout(() => r(confirm('Proceed?')), 0))", "false",
            "[dialog] confirm \"Proceed?\" was dismissed automatically"},
           {"new Promise(r => setTimeout(() => { alert('Hi'); r('after alert') }, 0))", "\"after alert\"",
            "[dialog] alert \"Hi\" was accepted automatically"},
           {"new Promise(r => setTimeout(() => r(prompt('Name?', 'x')), 0))", "null",
            "[dialog] prompt \"Name?\" was dismissed automatically"},
       }) {
    const auto mark = s->console_total.get();
    auto r = run_on(*rt_, cdp_evaluate(s, tab.cdp_session, row.script));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(core::to_json(*r), row.result);
    EXPECT_EQ(s->console_log->entries_since(s->console_total.get(), mark), std::vector<std::string>{row.line});
  }
}

TEST_F(Chromium, LogCommandsThroughTheTestHost) {
  qv::testing::CmdHost host;
  EXPECT_EQ(host.error_of(host.call("browser_console", R"({"args":{}})")),
            "UNAVAILABLE: the browser is not running; run open first");
  auto s = connect();
  auto tab = fresh_tab(s);
  auto connected = host.answer(host.call(
      "__test_browser_connect", R"({"url":")" + browser_->url() + R"(","port":)" + std::to_string(browser_->port()) +
                                    R"(,"tab":")" + tab.target_id + R"("})"));
  ASSERT_TRUE(connected.at("ok").as_bool()) << json::serialize(connected);
  go(s, tab, "/logs");
  auto result = [&](const std::string& cmd, const std::string& args) {
    auto a = host.answer(host.call(cmd, args));
    return a.at("ok").as_bool() ? json::serialize(a.at("result")) : std::string(a.at("error").as_string());
  };
  // "404 Fetch", not "404": the server's random port may contain 404 and
  // match the page's own document line before the fetch has happened.
  for (int i = 0; i < 200 && result("browser_network", R"({"args":{"pattern":"404 Fetch"}})") == "[]"; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  const std::string missing = server_->origin() + "/missing?session=[REDACTED]";
  EXPECT_EQ(result("browser_network", R"({"args":{"pattern":"404 Fetch"}})"), "[\"404 Fetch " + missing + "\"]");
  EXPECT_EQ(result("browser_console", R"({"args":{"pattern":"alpha"}})"), R"(["[log] ALPHA one","[log] ALPHA three"])");
  EXPECT_EQ(result("browser_console", R"({"args":{"pattern":"ALPHA","limit":1}})"), R"(["[log] ALPHA three"])");
  // Clearing empties the whole log, lines that did not match included.
  EXPECT_EQ(result("browser_console", R"({"args":{"pattern":"[LOG]","clear":true}})"),
            R"(["[log] ALPHA one","[log] beta two","[log] ALPHA three"])");
  EXPECT_EQ(result("browser_console", R"({"args":{}})"), "[]");
  EXPECT_EQ(result("browser_network", R"({"args":{"limit":-1}})"),
            "invalid args `args` for command `browser_network`: invalid value: integer `-1`, expected u64");
}

TEST_F(Chromium, LiveViewKeepsAFreshFrame) {
  EXPECT_TRUE(run_on(*rt_, live_frame(nullptr, std::nullopt)).value().is_null()) << "no browser: null";
  auto s = connect();
  auto frame = [&](std::optional<std::uint64_t> since) {
    auto r = run_on(*rt_, live_frame(s, since));
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.value() : json::value();
  };
  auto load = [&](const CurrentTab& t, const std::string& path) {
    go(s, t, path);
    // A changing page never settles: only its load is awaited.
    const bool changing = path == "/mutating";
    EXPECT_TRUE(run_on(*rt_, wait_page_settled(s, t.cdp_session, 5000ms, changing ? 0ms : 3000ms)) || changing);
  };
  auto seq = [](const json::value& f) { return f.at("seq").to_number<std::uint64_t>(); };
  // The live view follows the current tab: with one tab left, that one.
  auto tabs = run_on(*rt_, cdp_get_targets(s));
  ASSERT_TRUE(tabs.ok() && !tabs->empty());
  for (std::size_t i = 1; i < tabs->size(); ++i) ASSERT_TRUE(run_on(*rt_, close_tab(s, (*tabs)[i].id)).ok());
  // The browser takes closed tabs down after it answered.
  for (int i = 0; i < 100 && run_on(*rt_, cdp_get_targets(s))->size() > 1; ++i) std::this_thread::sleep_for(50ms);
  auto current = run_on(*rt_, cdp_current_tab(s, std::nullopt));
  ASSERT_TRUE(current.ok()) << current.error();
  ASSERT_EQ(current->target_id, (*tabs)[0].id);
  const CurrentTab tab = *current;

  {
    SCOPED_TRACE("a changing page streams frames of its viewport size");
    load(tab, "/mutating");
    std::vector<std::uint64_t> seqs;
    std::optional<std::uint64_t> since;
    for (int i = 0; i < 12 && seqs.size() < 3; ++i) {
      auto f = frame(since);
      if (!f.is_null()) {
        seqs.push_back(seq(f));
        since = seqs.back();
        EXPECT_EQ(f.at("tab").as_string(), tab.target_id);
        EXPECT_TRUE(f.at("headless").is_bool());
        const auto size = run_on(*rt_, cdp_evaluate_text(s, tab.cdp_session, "innerWidth + 'x' + innerHeight"));
        EXPECT_EQ(std::to_string(f.at("width").to_number<std::int64_t>()) + "x" + std::to_string(f.at("height").to_number<std::int64_t>()),
                  size.value_or("?"));
      }
      std::this_thread::sleep_for(250ms);
    }
    ASSERT_GE(seqs.size(), 3u);
    EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end()) && std::adjacent_find(seqs.begin(), seqs.end()) == seqs.end());
  }
  {
    SCOPED_TRACE("a static page: nothing new, then a fallback capture");
    load(tab, "/quiet");
    std::this_thread::sleep_for(300ms);
    auto latest = frame(std::nullopt);
    ASSERT_FALSE(latest.is_null());
    EXPECT_TRUE(frame(seq(latest)).is_null()) << "since equal to the newest frame";
    std::this_thread::sleep_for(1500ms);
    auto fallback = frame(seq(latest));
    ASSERT_FALSE(fallback.is_null()) << "the stale frame is replaced by a capture";
    EXPECT_GT(seq(fallback), seq(latest));
    EXPECT_LE(fallback.at("width").to_number<std::int64_t>(), 1280);
    auto bytes = core::base64_decode(std::string(fallback.at("data").as_string()));
    ASSERT_TRUE(bytes);
    auto image = media::decode_image(*bytes);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(static_cast<std::int64_t>(image->width), fallback.at("width").to_number<std::int64_t>());
  }
  {
    SCOPED_TRACE("idle viewers stop the screencast; the next call starts it again");
    BrowserTiming t;
    t.screencast_idle = 400ms;
    set_browser_timing(t);
    load(tab, "/mutating");
    frame(std::nullopt);
    ASSERT_TRUE(s->screencast_target.get());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (s->screencast_target.get() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(s->screencast_target.get()) << "stopped with a frame after the idle time";
    std::this_thread::sleep_for(300ms);
    const auto quiet = s->latest_frame.get()->seq;
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(s->latest_frame.get()->seq, quiet) << "no frames once stopped";
    frame(quiet);
    EXPECT_EQ(s->screencast_target.get()->first, tab.target_id);
    set_browser_timing(BrowserTiming{});
  }
  {
    SCOPED_TRACE("another tab's screencast is stopped before the current tab's starts");
    // The screencast runs on the changing page of `tab`, narrowed to 500 px
    // so its frames are told apart; a new tab on a static page becomes the
    // current one.
    json::object narrow{{"width", 500}, {"height", 400}, {"deviceScaleFactor", 1}, {"mobile", false}};
    ASSERT_TRUE(run_on(*rt_, cdp_call(s, "Emulation.setDeviceMetricsOverride", narrow, tab.cdp_session)).ok());
    for (int i = 0; i < 100 && s->latest_frame.get()->width != 500; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(s->latest_frame.get()->width, 500u);
    // The current tab is the one the browser lists last, and its list is in
    // no promised order (a navigation can move a tab in it, and under load
    // `tab` stayed last after four new ones): new tabs on the static page are
    // opened until one of them is listed after `tab`.
    std::optional<CurrentTab> current;
    for (int i = 0; i < 12 && !current; ++i) {
      load(fresh_tab(s), "/quiet");
      auto now_current = run_on(*rt_, cdp_current_tab(s, std::nullopt));
      ASSERT_TRUE(now_current.ok()) << now_current.error();
      if (now_current->target_id != tab.target_id) current = *now_current;
    }
    ASSERT_TRUE(current) << "the browser kept listing the first tab last";
    ASSERT_EQ(s->screencast_target.get()->first, tab.target_id);
    frame(std::nullopt);
    EXPECT_EQ(s->screencast_target.get()->first, current->target_id);
    std::this_thread::sleep_for(300ms);
    const auto after = s->latest_frame.get()->seq;
    for (int i = 0; i < 20; ++i) {
      const auto f = *s->latest_frame.get();
      if (f.seq > after) {
        EXPECT_NE(f.width, 500u) << "a frame of the old tab after its screencast stopped";
      }
      std::this_thread::sleep_for(50ms);
    }
  }
}

}  // namespace
}  // namespace qv::browser
