// The page commands through the test host against Debian's chromium,
// headless, inside the test network namespace: one browser per case, a
// fresh tab per row, fixture pages from a loopback server.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "core/base64.h"
#include "http-server/http_test_server.h"
#include "media/image_decode.h"
#include "testing/cmd_host_client.h"
#include "testing/netns.h"

namespace qv::browser {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using qv::fakes::HttpConn;
using qv::fakes::HttpTestServer;
using qv::fakes::LoggedRequest;

std::string str(const json::value& v, std::string_view key) { return std::string(v.at(key).as_string()); }

std::string quoted(const std::string& s) { return json::serialize(json::value(s)); }

// A test host with a headless browser open; every call names its tab.
class Browser {
 public:
  explicit Browser(std::string origin)
      : origin_(std::move(origin)), host_({}, {{"PATH", "/usr/bin:/bin"}, {"DISPLAY", "<unset>"},
                                               {"WAYLAND_DISPLAY", "<unset>"}}) {
    auto a = call("browser_open", R"({"headless":true})", 60s);
    EXPECT_TRUE(a.at("ok").as_bool()) << json::serialize(a);
  }
  ~Browser() { (void)call("browser_close", "{}"); }

  json::object call(const std::string& cmd, const std::string& args, std::chrono::milliseconds limit = 30s) {
    return host_.answer(host_.call(cmd, args), limit);
  }
  // A new tab on the fixture page, settled.
  std::string open(const std::string& path) {
    auto tab = call("browser_new_tab", "{}");
    EXPECT_TRUE(tab.at("ok").as_bool()) << json::serialize(tab);
    const std::string id = str(tab.at("result"), "id");
    go(id, path);
    return id;
  }
  void go(const std::string& tab, const std::string& path) {
    auto a = command(tab, "browser_navigate", R"("url":)" + quoted(origin_ + path));
    EXPECT_TRUE(a.at("ok").as_bool()) << json::serialize(a);
  }
  // A page command with its "args" record: the tab and `fields`.
  json::object command(const std::string& tab, const std::string& cmd, const std::string& fields = "",
                       std::chrono::milliseconds limit = 30s) {
    return call(cmd, R"({"args":{"tab":)" + quoted(tab) + (fields.empty() ? "" : "," + fields) + "}}", limit);
  }
  json::value ok(const std::string& tab, const std::string& cmd, const std::string& fields = "") {
    auto a = command(tab, cmd, fields);
    EXPECT_TRUE(a.at("ok").as_bool()) << cmd << " " << fields << ": " << json::serialize(a);
    return a.contains("result") ? a.at("result") : json::value();
  }
  std::string error(const std::string& tab, const std::string& cmd, const std::string& fields = "") {
    auto a = command(tab, cmd, fields);
    EXPECT_FALSE(a.at("ok").as_bool()) << cmd << " " << fields << ": " << json::serialize(a);
    return a.contains("error") ? str(a, "error") : std::string();
  }
  // A plain evaluation's text.
  std::string eval(const std::string& tab, const std::string& expression) {
    auto v = ok(tab, "browser_eval", R"("expression":)" + quoted(expression));
    return v.is_string() ? std::string(v.as_string()) : std::string();
  }
  json::value snapshot(const std::string& tab, const std::string& fields = "") {
    return ok(tab, "browser_snapshot", fields);
  }
  // The reference on the outline line that holds `needle`.
  std::string ref(const std::string& tab, const std::string& needle) {
    const std::string text = str(snapshot(tab), "text");
    std::smatch m;
    const std::regex line("[^\n]*" + std::regex_replace(needle, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                          "[^\n]*#e([0-9]+)|[^\n]*#e([0-9]+)[^\n]*" +
                          std::regex_replace(needle, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"));
    if (!std::regex_search(text, m, line)) {
      ADD_FAILURE() << needle << " is not in\n" << text;
      return "e0";
    }
    return "e" + std::string(m[1].matched ? m[1] : m[2]);
  }
  const std::string& origin() const { return origin_; }

 private:
  std::string origin_;
  qv::testing::CmdHost host_;
};

void serve(HttpTestServer& s, const std::string& path, const std::string& body,
           const std::string& type = "text/html; charset=utf-8") {
  s.on(path, [body, type](const LoggedRequest&, HttpConn& c) { c.respond(200, "OK", body, {{"Content-Type", type}}); });
}

class PageCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new HttpTestServer();
    auto& s = *server_;
    serve(s, "/other", "<title>Other</title><p>elsewhere</p>");
    serve(s, "/snap",
          "<title>🤖 Snap</title><style>body{margin:8px}</style>"
          "<button>First</button><a href='/other'>Second</a>"
          "<label class='x1 fancy'><input type=radio name=r checked style='display:none'>Pick me</label>"
          "<input type=password value='hunter2'>"
          "<button style='position:absolute;top:calc(100vh + 150px)'>Near</button>"
          "<button style='position:absolute;top:calc(100vh + 250px)'>Far</button>"
          "<div id=host></div><div id=closed></div><iframe srcdoc='<button>Framed</button>'></iframe>"
          "<button style='width:200px;height:40px;display:block;padding:0;border:0'>"
          "<div onclick='1' style='width:200px;height:38px'>Twin</div></button>"
          "<div role=button style='width:400px;height:100px'>Big "
          "<span onclick='1' style='display:inline-block;width:100px;height:30px'>Small</span></div>"
          "<script>host.attachShadow({mode:'open'}).innerHTML = '<button>Inner</button>';"
          "closed.attachShadow({mode:'closed'}).innerHTML = '<button>Hidden away</button>';</script>");
    serve(s, "/modal",
          "<button>Under</button><button disabled>Dis</button>"
          "<div style='position:fixed;inset:0;background:rgba(0,0,0,.4)'></div>");
    std::string cjk = "<style>p{font:1px/1px monospace;margin:0;white-space:nowrap}</style>";
    for (int i = 0; i < 100; ++i) {
      cjk += "<p>";
      for (int j = 0; j < 200; ++j) cjk += "中";
      cjk += "</p>";
    }
    serve(s, "/cjk", cjk);
    std::string many;
    for (int i = 0; i < 12; ++i) many += "<button>b" + std::to_string(i) + "</button>";
    serve(s, "/many", many);
    serve(s, "/form",
          "<title>Form</title>"
          "<form action='/other'><input name=q id=q value=old><button>Go</button></form>"
          "<div contenteditable id=ce>old text</div>"
          "<input type=password id=pw placeholder=Password><input name=passwd id=pwd placeholder=Passwd>"
          "<select id=sel><option value=a>  Apple  </option><option value=b>Banana</option></select>"
          "<button id=hov onmouseover=\"this.textContent='hovered!'\">Hover me</button>"
          "<a href='/other' target=_blank>New tab</a> <a href='/other'>Go other</a>"
          "<div style='height:3000px'></div><button id=far>Far away</button>");
    serve(s, "/keys",
          "<form action='/other'><input name=q id=q placeholder=Query></form>"
          "<button id=b onclick=\"document.title='pressed'\">B</button>"
          "<script>window.kd = 0; addEventListener('keydown', () => kd++, true)</script>");
  }
  static void TearDownTestSuite() { delete server_; }
  void SetUp() override { ASSERT_TRUE(qv::testing::in_test_netns()); }

  static HttpTestServer* server_;
};

HttpTestServer* PageCommands::server_ = nullptr;

TEST_F(PageCommands, SnapshotOutlineAndReferences) {
  Browser b(server_->origin());
  EXPECT_NE(b.error("", "browser_snapshot", R"("max_chars":-1)").find("browser_snapshot"), std::string::npos)
      << "a bad record is refused by the command layer";

  const std::string tab = b.open("/snap");
  auto first = b.snapshot(tab);
  std::vector<std::string> keys;
  for (const auto& kv : first.as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"tab", "title", "url", "text", "refs", "truncated", "total_chars",
                                            "diff"}));
  EXPECT_EQ(str(first, "tab"), tab);
  EXPECT_EQ(str(first, "title"), "Snap");
  EXPECT_EQ(str(first, "url"), b.origin() + "/snap");
  const std::string text = str(first, "text");
  EXPECT_EQ(first.at("total_chars").as_int64(), static_cast<std::int64_t>(text.size()));
  EXPECT_FALSE(first.at("truncated").as_bool());
  EXPECT_TRUE(first.at("diff").is_null());
  const std::string expected = "button \"First\" #e1\n"
                               "link \"Second\" #e2 -> " + b.origin() + "/other\n"
                               "radio \"Pick me\" #e3 (checked)\n"
                               "textbox #e4 =\"••••\"\n"
                               "button \"Near\" #e5\n"
                               "  button \"Inner\" #e6\n"
                               "iframe #e7 [tabindex]\n"
                               "button \"Twin\" #e8\n"
                               "button \"Big Small\" #e9\n"
                               "  span \"Small\" #e10 [onclick]";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(first.at("refs").as_int64(), 10);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);

  // The same numbers again; an inserted element gets the next one.
  EXPECT_EQ(str(b.snapshot(tab), "text"), expected);
  b.eval(tab, "document.body.prepend(Object.assign(document.createElement('button'), {textContent: 'Added'}))");
  auto diff = b.snapshot(tab, R"("diff":true)");
  EXPECT_EQ(str(diff, "text"), "");
  EXPECT_EQ(json::serialize(diff.at("diff")), R"({"added":["button \"Added\" #e11"],"removed":[],"prev_max_ref":10})");
  auto same = b.snapshot(tab, R"("diff":true)");
  EXPECT_EQ(json::serialize(same.at("diff")), R"({"added":[],"removed":[],"prev_max_ref":11})");
  // A fragment is another address: no diff.
  b.eval(tab, "location.hash = 'part'");
  EXPECT_TRUE(b.snapshot(tab, R"("diff":true)").at("diff").is_null());
  // A reload starts the numbers again.
  b.ok(tab, "browser_navigate", R"("mode":"reload")");
  EXPECT_TRUE(str(b.snapshot(tab), "text").starts_with("button \"First\" #e1\n"));

  {
    const std::string modal = b.open("/modal");
    EXPECT_EQ(str(b.snapshot(modal), "text"), "text \"Under\"\nbutton \"Dis\" #e1 (disabled)");
  }
  {
    const std::string many = b.open("/many");
    b.snapshot(many);
    b.eval(many, "document.querySelectorAll('button').forEach((x, i) => x.textContent = 'c' + i)");
    auto big = b.snapshot(many, R"("diff":true)");
    EXPECT_TRUE(big.at("diff").is_null()) << "more than 60 % changed";
    EXPECT_EQ(str(big, "text").substr(0, 20), "button \"c0\" #e1\nbutt");
  }
  {
    const std::string cjk = b.open("/cjk");
    auto cut = b.snapshot(cjk);
    const std::string line = "text \"" + std::string(200 * 3, ' ') + "\"";
    const std::size_t total = 100 * line.size() + 99;
    EXPECT_TRUE(cut.at("truncated").as_bool());
    EXPECT_EQ(cut.at("total_chars").as_int64(), static_cast<std::int64_t>(total));
    const std::string notice = "\n… truncated (full size " + std::to_string(total) +
                               " characters). Raise max_chars, or scroll to the target area before taking a snapshot.";
    const std::string t = str(cut, "text");
    ASSERT_TRUE(t.ends_with(notice)) << t.substr(t.size() - 200);
    const std::string kept = t.substr(0, t.size() - notice.size());
    EXPECT_EQ(kept.size(), (40000 / (line.size() + 1)) * (line.size() + 1) - 1) << "whole lines only";
    EXPECT_TRUE(kept.ends_with("中\""));
    EXPECT_EQ(str(b.snapshot(cjk, R"("max_chars":0)"), "text"), notice);
  }
}

TEST_F(PageCommands, ElementActionsAndKeys) {
  Browser b(server_->origin());
  auto act = [&](const std::string& tab, const std::string& fields) { return b.ok(tab, "browser_act", fields); };

  {
    SCOPED_TRACE("click by reference, then stale references");
    const std::string tab = b.open("/form");
    const std::string ref = b.ref(tab, "\"Go other\"");
    const std::string sel = b.ref(tab, "combobox");
    auto r = act(tab, R"("action":"click","ref":"#)" + ref + "\"");
    EXPECT_EQ(str(r, "message"), "clicked #" + ref);
    EXPECT_EQ(str(r, "url"), b.origin() + "/other");
    EXPECT_EQ(str(r, "url_before"), b.origin() + "/form");
    EXPECT_EQ(str(r, "title"), "Other");
    EXPECT_TRUE(r.at("point").is_array());
    EXPECT_EQ(b.error(tab, "browser_act", R"("action":"click","ref":")" + ref + "\""),
              ref + " is stale: the page changed or navigated. Take a new snapshot before acting.");
    EXPECT_EQ(b.error(tab, "browser_act", R"("action":"select","value":"b","ref":")" + sel + "\""),
              sel + " is stale; take a new snapshot before acting.");
  }
  {
    SCOPED_TRACE("a link to a new tab");
    const std::string tab = b.open("/form");
    auto r = act(tab, R"("action":"click","ref":")" + b.ref(tab, "\"New tab\"") + "\"");
    ASSERT_EQ(r.at("opened_tabs").as_array().size(), 1u) << json::serialize(r);
    EXPECT_EQ(str(r.at("opened_tabs").at(0), "url"), b.origin() + "/other");
    EXPECT_EQ(str(r, "url"), b.origin() + "/form");
  }

  const std::string tab = b.open("/form");
  {
    SCOPED_TRACE("reference grammar");
    const std::string n = b.ref(tab, "\"Hover me\"").substr(1);
    for (const std::string& ref : std::vector<std::string>{"e" + n, "#e" + n, n, "ee" + n, "e+" + n, "##e00" + n}) {
      EXPECT_EQ(str(act(tab, R"("action":"scroll_into_view","ref":)" + quoted(ref)), "message"), "scrolled to " + ref);
    }
    for (const std::string& ref : std::vector<std::string>{"E" + n, "e-" + n, "e " + n, "x" + n, std::string()}) {
      EXPECT_EQ(b.error(tab, "browser_act", R"("action":"hover","ref":)" + quoted(ref)),
                "INVALID_ARGUMENT: malformed ref: " + ref + " (expected something like e3)");
    }
    EXPECT_EQ(b.error(tab, "browser_act", R"("action":"Click","ref":"e)" + n + "\""),
              "INVALID_ARGUMENT: unknown action Click. Available: click/fill/select/hover/scroll_into_view");
    EXPECT_EQ(b.error(tab, "browser_act", R"("action":"Click","ref":"E1")"),
              "INVALID_ARGUMENT: malformed ref: E1 (expected something like e3)")
        << "the reference is checked first";
  }
  {
    SCOPED_TRACE("fill");
    struct Row {
      std::string needle;
      std::string value;
      std::string read_back;
      std::string check;  // expression that must answer `value`
    };
    for (const Row& row : std::vector<Row>{
             {"=\"old\"", "hello", "hello", "q.value"},
             {"\"old text\"", "new 文字", "new 文字", "ce.textContent"},
             {"\"Password\"", "s3cret", "••••", "pw.value"},
             {"\"Passwd\"", "s3cret", "••••", "pwd.value"},
             {"=\"hello\"", "", "", "q.value"},
         }) {
      SCOPED_TRACE(row.needle);
      const std::string ref = b.ref(tab, row.needle);
      auto r = act(tab, R"("action":"fill","ref":)" + quoted(ref) + R"(,"value":)" + quoted(row.value));
      std::size_t chars = 0;
      for (unsigned char c : row.value) chars += (c & 0xC0) != 0x80;
      EXPECT_EQ(str(r, "message"), "filled " + std::to_string(chars) + " characters into " + ref);
      EXPECT_EQ(str(r, "value"), row.read_back);
      EXPECT_EQ(b.eval(tab, row.check), row.value);
    }
    EXPECT_TRUE(b.eval(tab, "document.title").starts_with("🤖 Form")) << "the highlight marked the tab";
    EXPECT_EQ(str(b.snapshot(tab), "title"), "Form");
    EXPECT_EQ(str(act(tab, R"("action":"scroll_into_view","ref":")" + b.ref(tab, "combobox") + "\""), "title"), "Form");
  }
  {
    SCOPED_TRACE("select, hover, scroll into view");
    const std::string sel = b.ref(tab, "combobox");
    auto r = act(tab, R"("action":"select","ref":")" + sel + R"(","value":"b")");
    EXPECT_EQ(str(r, "message"), "selected \"b\" in " + sel);
    EXPECT_EQ(str(r, "value"), "b");
    EXPECT_EQ(b.eval(tab, "sel.value"), "b");
    r = act(tab, R"("action":"select","ref":")" + sel + R"(","value":"Apple")");
    EXPECT_EQ(str(r, "value"), "Apple");
    EXPECT_EQ(b.eval(tab, "sel.value"), "a");
    EXPECT_EQ(b.error(tab, "browser_act", R"("action":"select","ref":")" + sel + R"(","value":"Cherry")"),
              sel + " has no option \"Cherry\"");
    EXPECT_EQ(b.error(tab, "browser_act", R"("action":"select","ref":")" + b.ref(tab, "\"Hover me\"") +
                                              R"(","value":"x")"),
              b.ref(tab, "\"Hover me\"") + " has no option \"x\"");

    const std::string hov = b.ref(tab, "\"Hover me\"");
    EXPECT_EQ(str(act(tab, R"("action":"hover","ref":")" + hov + "\""), "message"), "hovered " + hov);
    EXPECT_EQ(b.eval(tab, "hov.textContent"), "hovered!");
    EXPECT_EQ(b.eval(tab, "String(scrollY > 2000)"), "false");
    b.eval(tab, "scrollTo(0, 99999)");
    const std::string far_ref = b.ref(tab, "\"Far away\"");
    b.eval(tab, "scrollTo(0, 0)");
    EXPECT_EQ(str(act(tab, R"("action":"scroll_into_view","ref":")" + far_ref + "\""), "message"),
              "scrolled to " + far_ref);
    EXPECT_EQ(b.eval(tab, "String(scrollY > 2000)"), "true");
  }
  {
    SCOPED_TRACE("click at a point");
    b.eval(tab, "scrollTo(0, 0); window.clicks = []; addEventListener('click', e => clicks.push([e.clientX, e.clientY]))");
    auto r = act(tab, R"("action":"click","x":100.4,"y":200.6,"ref":"E1")");
    EXPECT_EQ(str(r, "message"), "clicked at (100, 201)");
    ASSERT_TRUE(r.at("point").is_array());
    EXPECT_EQ(r.at("point").at(0).to_number<double>(), 100.4);
    EXPECT_EQ(r.at("point").at(1).to_number<double>(), 200.6);
    EXPECT_EQ(b.eval(tab, "JSON.stringify(clicks.map(c => c.map(Math.floor)))"), "[[100,200]]");
    EXPECT_TRUE(act(tab, R"("action":"hover","ref":")" + b.ref(tab, "combobox") + "\"").at("point").is_null())
        << "the point is reported once";
  }

  {
    SCOPED_TRACE("keys");
    const std::string keys = b.open("/keys");
    const std::string q = b.ref(keys, "\"Query\"");
    act(keys, R"("action":"fill","ref":")" + q + R"(","value":"abcd")");
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"Backspace", "abc"}, {"home", "abc"}, {"Delete", "bc"}, {"End", "bc"}, {"left", "bc"},
             {"Backspace", "c"}}) {
      EXPECT_EQ(str(b.ok(keys, "browser_key", R"("key":)" + quoted(key)), "message"), "pressed " + key);
      EXPECT_EQ(b.eval(keys, "q.value"), value) << key;
    }
    b.eval(keys, "kd = 0");
    EXPECT_EQ(b.error(keys, "browser_key", R"("key":"F5")"),
              "INVALID_ARGUMENT: unknown key F5. Available: Enter/Tab/Escape/Backspace/Delete/arrow keys/Home/End/"
              "PageUp/PageDown. Use fill to type regular text.");
    EXPECT_EQ(b.eval(keys, "String(kd)"), "0") << "no key event for an unknown key";
    b.eval(keys, "b.focus()");
    EXPECT_EQ(str(b.ok(keys, "browser_key", R"("key":"Return")"), "title"), "pressed") << "Enter clicks a button";
    b.eval(keys, "q.focus()");
    auto r = b.ok(keys, "browser_key", R"("key":"ENTER")");
    EXPECT_EQ(str(r, "message"), "pressed ENTER");
    EXPECT_EQ(str(r, "url"), b.origin() + "/other?q=c") << "Enter submits the form";
  }
}

}  // namespace
}  // namespace qv::browser
