/*
 * Checks the URL parser and its serialisers, the origin rules, the Punycode codec and the
 * conversion between file paths and file URLs. The corpus test loads a JSON list of inputs, has a
 * Node script process the same file in a child process, and compares the two results by index, so
 * both lists must keep the same order. Entries marked as deviations are held to a recorded result
 * instead of Node's. The other tests use expected values written in the code and need neither Node
 * nor the corpus file. Many of them parse through must_parse, which records a failure and carries
 * on with an empty Url.
 */
#include "core/url.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/url_idna.h"

namespace qv::core {
namespace {

namespace json = boost::json;

// Must stay above the two paths built from it: globals in one source file are initialised from top
// to bottom.
const std::string kSourceDir = QV_SOURCE_DIR;
const std::string kCorpus = kSourceDir + "/tests/corpus/url/inputs.json";
const std::string kOracle = kSourceDir + "/scripts/url-oracle.mjs";

// Makes one shell word of a path. Inside single quotes a POSIX shell takes every character
// literally except the single quote itself, so spaces and dollar signs need no care.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // Closes the quoted part, adds an escaped quote and opens a new quoted part: it's becomes
      // 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// A file that cannot be opened gives an empty string, just as an empty file does; the corpus test
// checks for emptiness and so catches both.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs Node's URL over the whole corpus in one process.
std::string run_oracle() {
  const std::string command = "node " + shell_quote(kOracle) + " " + shell_quote(kCorpus);
  // A null pipe means that no child could be started. If the shell runs but finds no node, that
  // shows up later as a non-zero exit status.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // pclose waits for the child, so the status is known only after all its output has been read.
  // Output from a script that failed partway is thrown away, which keeps a cut-off list from being
  // compared.
  const int status = pclose(pipe);
  return status == 0 ? out : "";
}

struct Entry {
  std::string input;
  std::optional<std::string> base;
  // Marked entries: where we knowingly differ from Node, with what we give
  // instead (our href, or nullopt when we refuse the input).
  std::optional<std::string> deviation;
  // Has a meaning only while deviation is set. On an unmarked entry it is nullopt too, but that
  // does not say that the input is refused.
  std::optional<std::string> deviation_href;
};

// An item is either a bare string, meaning an input without a base, or an object with "input" and
// optional "base" and "deviation" keys. Each item yields one entry in the same order, which the
// comparison by index relies on.
std::vector<Entry> load_corpus(const json::value& corpus) {
  std::vector<Entry> entries;
  for (const json::value& item : corpus.as_array()) {
    Entry e;
    if (item.is_string()) {
      e.input = item.as_string();
    } else {
      const json::object& o = item.as_object();
      e.input = o.at("input").as_string();
      if (const auto* b = o.if_contains("base")) e.base = std::string(b->as_string());
      if (const auto* d = o.if_contains("deviation")) {
        e.deviation = std::string(d->as_string());
        // A marked entry needs an "href" key even when we refuse the input: null records the
        // refusal, while a missing key makes at() throw.
        const json::value& href = o.at("href");
        if (!href.is_null()) e.deviation_href = std::string(href.as_string());
      }
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// Serialising as JSON puts quotes around the text and escapes control characters, so a tab or line
// break in an input stays visible in the failure message.
std::string describe(const Entry& e) {
  std::string text = "input " + json::serialize(json::string(e.input));
  if (e.base) text += " base " + json::serialize(json::string(*e.base));
  return text;
}

// A base that does not parse fails the whole entry with the base's error, even if the input is
// absolute and would parse alone. Node's URL constructor does the same, so the comparison stays
// fair.
Result<Url> parse_entry(const Entry& e) {
  if (!e.base) return parse_url(e.input);
  auto base = parse_url(*e.base);
  if (!base) return base;
  return parse_url(e.input, &*base);
}

TEST(UrlCorpus, MatchesNodeOnEveryInput) {
  const std::string corpus_text = read_file(kCorpus);
  ASSERT_FALSE(corpus_text.empty()) << "cannot read " << kCorpus;
  const std::vector<Entry> entries = load_corpus(json::parse(corpus_text));

  const std::string oracle_text = run_oracle();
  ASSERT_FALSE(oracle_text.empty()) << "node " << kOracle << " failed; node must be on PATH";
  // Held by value because the parsed document is a temporary that is gone after this statement.
  const json::array expected = json::parse(oracle_text).as_array();
  // Must stop the test on a mismatch: the loop indexes both lists with the same i, so a shorter
  // reference list would be read past its end.
  ASSERT_EQ(expected.size(), entries.size());

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    const json::object& want = expected[i].as_object();
    const bool want_ok = want.at("ok").as_bool();
    auto got = parse_entry(entry);

    // Two checks guard a marked entry: we must give exactly the recorded result, and Node must
    // still give another. With a null "href", for example, we must refuse the input, and if Node
    // refuses it too, both sides are nullopt and the second check fails.
    if (entry.deviation) {
      const std::optional<std::string> ours =
          got.ok() ? std::optional<std::string>(got->href()) : std::nullopt;
      const std::optional<std::string> node =
          want_ok ? std::optional<std::string>(want.at("href").as_string()) : std::nullopt;
      EXPECT_EQ(ours, entry.deviation_href) << describe(entry) << " (" << *entry.deviation << ")";
      EXPECT_NE(node, entry.deviation_href)
          << describe(entry) << ": the reference agrees now; drop the deviation mark";
      continue;
    }
    // Settles acceptance before any field is read, since a refused side has no fields. ADD_FAILURE
    // does not end the test, so one run reports every differing entry.
    if (want_ok != got.ok()) {
      ADD_FAILURE() << describe(entry) << ": reference " << (want_ok ? "parses it" : "refuses it")
                    << ", we " << (got.ok() ? "parse it as " + got->href() : got.error());
      continue;
    }
    if (!got.ok()) {
      // Node's wording is not compared; only our prefix is required. Searching backwards from
      // position 0 can match nowhere but at the start, so 0 means "starts with" and anything else
      // fails.
      EXPECT_EQ(got.error().rfind(kUrlErrorPrefix, 0), 0u)
          << describe(entry) << ": " << got.error();
      continue;
    }
    const Url& url = *got;
    // The names are the property names of the URL API and also the keys looked up in the
    // reference, so they must match it exactly. Note that "host" includes the port and "hostname"
    // does not. Comparing the parts besides href catches a URL that is written correctly but split
    // in the wrong places.
    const std::pair<const char*, std::string> fields[] = {
        {"href", url.href()},         {"origin", url.origin()},     {"protocol", url.protocol()},
        {"username", url.username},   {"password", url.password},   {"host", url.host_port()},
        {"hostname", url.hostname()}, {"port", url.port_text()},    {"pathname", url.pathname()},
        {"search", url.search()},     {"hash", url.hash()},
    };
    for (const auto& [name, value] : fields) {
      const std::string_view reference = want.at(name).as_string();
      EXPECT_EQ(value, reference) << describe(entry) << ": " << name;
    }
  }
}

// ---- the API beyond the corpus ------------------------------------------

Url must_parse(std::string_view input, const Url* base = nullptr) {
  // Uses EXPECT and not ASSERT because a fatal assertion can only be used in a function returning
  // void. After a failure the caller goes on with a default Url, so its own checks may fail as
  // well.
  auto url = parse_url(input, base);
  EXPECT_TRUE(url.ok()) << input << ": " << (url.ok() ? "" : url.error());
  return url.ok() ? *url : Url{};
}

struct ErrorCase {
  const char* input;
  const char* error;
};

// Adds no state; it only fixes the parameter type for the test and its table.
class UrlErrorText : public ::testing::TestWithParam<ErrorCase> {};

// Compares the whole message, prefix included, so a change of wording in the parser must be made
// in the table too.
TEST_P(UrlErrorText, NamesTheReason) {
  auto url = parse_url(GetParam().input);
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error(), GetParam().error);
}

// Several inputs sit just past a limit: 65536 is one more than a 16-bit port can hold, 4294967296
// is 2^32 and so one more than the largest IPv4 address, and 1.2.3.4.5 has one part too many. The
// "sc" row shows that a non-special scheme has forbidden host characters as well.
INSTANTIATE_TEST_SUITE_P(
    Url, UrlErrorText,
    ::testing::Values(ErrorCase{"example.com", "invalid URL: relative URL without a base"},
                      ErrorCase{"http://", "invalid URL: empty host"},
                      ErrorCase{"http://user@/", "invalid URL: empty host"},
                      ErrorCase{"http://h:65536/", "invalid URL: invalid port number"},
                      ErrorCase{"http://h:8o/", "invalid URL: invalid port number"},
                      ErrorCase{"http://4294967296/", "invalid URL: invalid IPv4 address"},
                      ErrorCase{"http://1.2.3.4.5/", "invalid URL: invalid IPv4 address"},
                      ErrorCase{"http://[1::2::3]/", "invalid URL: invalid IPv6 address"},
                      ErrorCase{"http://a b/", "invalid URL: invalid domain character"},
                      ErrorCase{"sc://a<b/", "invalid URL: invalid domain character"},
                      ErrorCase{"http://xn--a/",
                                "invalid URL: invalid international domain name"}));

TEST(UrlErrorReason, StripsOnlyTheParserPrefix) {
  EXPECT_EQ(url_error_reason("invalid URL: empty host"), "empty host");
  EXPECT_EQ(url_error_reason("something else"), "something else");
}

TEST(UrlParse, RelativeAgainstBaseWithOpaquePath) {
  const Url base = must_parse("mailto:a@b?x");
  auto rel = parse_url("c", &base);
  ASSERT_FALSE(rel.ok());
  EXPECT_EQ(rel.error(), "invalid URL: relative URL with a cannot-be-a-base base");
  // A fragment alone needs no path to resolve against, so it is accepted where "c" was refused,
  // and the base's path and query are kept.
  EXPECT_EQ(must_parse("#f", &base).href(), "mailto:a@b?x#f");
}

TEST(UrlParse, BaseSuppliesWhatTheInputLacks) {
  const Url base = must_parse("https://u:p@example.com:8443/a/b?q#f");
  // From /a/b the last segment b is dropped, ".." removes a, and c is added, giving /c.
  // Credentials and port come from the base, while the input's query replaces the base's.
  EXPECT_EQ(must_parse("../c?d", &base).href(), "https://u:p@example.com:8443/c?d");
  // An input with its own host takes only the scheme from the base, so credentials and port 8443
  // must not leak into the result.
  EXPECT_EQ(must_parse("//other/x", &base).href(), "https://other/x");
  EXPECT_EQ(must_parse("?z", &base).href(), "https://u:p@example.com:8443/a/b?z");
  // An absolute input ignores the base entirely.
  EXPECT_EQ(must_parse("ws://h/", &base).href(), "ws://h/");
}

TEST(UrlParse, HostKindsCarryTheParsedAddress) {
  Url v4 = must_parse("http://0x7f.1/");
  EXPECT_EQ(v4.host.kind, HostKind::kIpv4);
  // With two parts, the first fills the top byte and the last fills the remaining 24 bits: 0x7f is
  // 127, so the value is 127 * 2^24 + 1.
  EXPECT_EQ(v4.host.ipv4, 0x7F000001u);

  Url v6 = must_parse("http://[::ffff:127.0.0.1]/");
  EXPECT_EQ(v6.host.kind, HostKind::kIpv6);
  // The dotted tail fills the last two 16-bit pieces: 127.0 becomes 0x7F00 and 0.1 becomes 0x0001.
  // It is written back in hexadecimal, not in dotted form.
  const std::array<std::uint16_t, 8> mapped = {0, 0, 0, 0, 0, 0xFFFF, 0x7F00, 0x0001};
  EXPECT_EQ(v6.host.ipv6, mapped);
  EXPECT_EQ(v6.hostname(), "[::ffff:7f00:1]");

  // The scheme picks the kind: the same host text is a domain under http but opaque under "sc".
  // For file, "localhost" counts as the empty host, which is still different from mailto having no
  // host at all.
  EXPECT_EQ(must_parse("http://Example.COM/").host.kind, HostKind::kDomain);
  EXPECT_EQ(must_parse("sc://Example.COM/").host.kind, HostKind::kOpaque);
  EXPECT_EQ(must_parse("file:///x").host.kind, HostKind::kEmpty);
  EXPECT_EQ(must_parse("file://localhost/x").host.kind, HostKind::kEmpty);
  EXPECT_EQ(must_parse("mailto:x").host.kind, HostKind::kNone);
  EXPECT_FALSE(must_parse("mailto:x").has_host());
}

TEST(UrlParse, OpaquePathIsKeptApartFromSegments) {
  Url url = must_parse("javascript:alert(1)");
  ASSERT_TRUE(url.opaque_path.has_value());
  EXPECT_EQ(*url.opaque_path, "alert(1)");
  EXPECT_TRUE(url.path.empty());

  Url list = must_parse("http://h/a/b/");
  EXPECT_FALSE(list.opaque_path.has_value());
  // The trailing slash is kept as a last, empty segment; without it the path would serialise as
  // /a/b.
  EXPECT_EQ(list.path, (std::vector<std::string>{"a", "b", ""}));
}

TEST(UrlParse, InvalidUtf8CountsAsReplacementCharacters) {
  // \xC3 alone and \xFF are each one U+FFFD, encoded in the path.
  EXPECT_EQ(must_parse("http://h/\xC3x\xFF").pathname(), "/%EF%BF%BDx%EF%BF%BD");
  // In a special host it is refused like any U+FFFD.
  EXPECT_FALSE(parse_url("http://a\xFF.com/").ok());
}

TEST(UrlParse, DefaultPortsPerScheme) {
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  EXPECT_FALSE(default_port("file").has_value());
  EXPECT_FALSE(default_port("sc").has_value());
  // A port equal to another scheme's default stays.
  EXPECT_EQ(must_parse("https://h:80/").port, std::optional<std::uint16_t>(80));
  // A scheme's own default port is stored as no port, so both spellings give the same Url.
  EXPECT_FALSE(must_parse("https://h:443/").port.has_value());
}

TEST(UrlSerialize, ExcludeFragmentDropsOnlyTheFragment) {
  const Url url = must_parse("https://u:p@h:81/p?q#frag");
  EXPECT_EQ(serialize(url), "https://u:p@h:81/p?q#frag");
  EXPECT_EQ(serialize(url, true), "https://u:p@h:81/p?q");
  // An empty fragment is still a fragment.
  const Url empty = must_parse("https://h/#");
  EXPECT_EQ(serialize(empty), "https://h/#");
  EXPECT_EQ(serialize(empty, true), "https://h/");
}

TEST(UrlSerialize, RoundTripsThroughTheParser) {
  // The first output must be a fixed point of parsing and serialising. In "sc:/.//p" the "/." has
  // to survive, or the path //p would be read back as a host named p. In the input with two @
  // signs the last one ends the credentials, so the earlier one must come out escaped.
  for (const char* input : {"sc:/.//p", "http://[1:0:0:2::3]:8080/a/./b/../c?x y#z", "file:///C|/d",
                            "http://a:b@c:d@e/", "data:,a b", "http://\xC3\xA4.com/"}) {
    const std::string once = serialize(must_parse(input));
    EXPECT_EQ(serialize(must_parse(once)), once) << input;
  }
}

struct OriginCase {
  const char* a;
  const char* b;
  bool same;
};

class UrlSameOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(UrlSameOrigin, ComparesSchemeHostAndPort) {
  const Url a = must_parse(GetParam().a);
  const Url b = must_parse(GetParam().b);
  EXPECT_EQ(same_origin(a, b), GetParam().same) << GetParam().a << " vs " << GetParam().b;
  // The relation has to be symmetric, so the swapped order must give the same answer.
  EXPECT_EQ(same_origin(b, a), GetParam().same);
}

// In the row with an address before the @, that address is a username and the host is what
// follows. A blob URL takes the origin of the URL inside it. The file, data and "sc" rows have
// opaque origins, which do not match even an identical URL.
INSTANTIATE_TEST_SUITE_P(
    Url, UrlSameOrigin,
    ::testing::Values(OriginCase{"https://a.com/x", "https://A.COM:443/y?z", true},
                      OriginCase{"https://u:p@a.com/", "https://a.com/", true},
                      OriginCase{"http://a.com/", "https://a.com/", false},
                      OriginCase{"https://a.com/", "https://a.com:8443/", false},
                      OriginCase{"https://a.com/", "https://b.a.com/", false},
                      OriginCase{"http://0x7f.1/", "http://127.0.0.1/", true},
                      OriginCase{"http://127.0.0.1@evil.com/", "http://127.0.0.1/", false},
                      OriginCase{"blob:https://a.com/uuid", "https://a.com/", true},
                      OriginCase{"file:///x", "file:///x", false},
                      OriginCase{"data:,x", "data:,x", false},
                      OriginCase{"sc://h/", "sc://h/", false}));

TEST(UrlOrigin, OpaqueOriginsSerialiseAsNull) {
  EXPECT_EQ(origin_string(must_parse("https://a.com:8443/p")), "https://a.com:8443");
  EXPECT_EQ(origin_string(must_parse("file:///x")), "null");
  EXPECT_EQ(origin_string(must_parse("blob:file:///x")), "null");
  EXPECT_EQ(origin_string(must_parse("javascript:1")), "null");
  EXPECT_TRUE(is_special(must_parse("ws://h/")));
  EXPECT_FALSE(is_special(must_parse("sc://h/")));
}

// ---- Punycode ----------------------------------------------------------------

struct PunycodeCase {
  // One element per code point, so U+1F4A9 counts as a single character rather than a surrogate
  // pair.
  std::u32string unicode;
  const char* encoded;
};

class UrlPunycode : public ::testing::TestWithParam<PunycodeCase> {};

TEST_P(UrlPunycode, EncodesAndDecodes) {
  EXPECT_EQ(punycode_encode(GetParam().unicode), std::optional<std::string>(GetParam().encoded));
  EXPECT_EQ(punycode_decode(GetParam().encoded), std::optional<std::u32string>(GetParam().unicode));
}

// In the first row the ASCII letters "bcher" come first, then the delimiter. The rest encodes one
// number: (0xFC - 0x80) * 6 + 1 = 745, for six possible positions and position 1, which gives the
// digits k, v, a. With no ASCII letters there is no delimiter, as in "zca". Pure ASCII input still
// ends in one, so "ab-" becomes "ab--" and decoding must split at the last hyphen.
INSTANTIATE_TEST_SUITE_P(
    Url, UrlPunycode,
    ::testing::Values(PunycodeCase{U"b\u00fccher", "bcher-kva"}, PunycodeCase{U"\u00df", "zca"},
                      PunycodeCase{U"ab-", "ab--"}, PunycodeCase{U"\U0001F4A9", "ls8h"},
                      // RFC 3492 sample (A), Arabic.
                      PunycodeCase{U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644"
                                   U"\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
                                   "egbpdaj6bu4bxfgehfvwxn"},
                      // RFC 3492 sample (L), mixed ASCII and Japanese.
                      PunycodeCase{U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F",
                                   "3B-ww4c5e180e575a65lsy2b"}));

TEST(UrlPunycode, RefusesMalformedInput) {
  EXPECT_FALSE(punycode_decode("\xC3\xA4-abc").has_value());  // non-ASCII basic part
  EXPECT_FALSE(punycode_decode("a!").has_value());            // not a digit
  EXPECT_FALSE(punycode_decode("zzzzzzzzzzzzzz").has_value());  // overflow
  EXPECT_FALSE(punycode_decode("99999").has_value());         // past U+10FFFF
}

}  // namespace
}  // namespace qv::core

namespace qv::core {
namespace {

TEST(FileUrl, PathsAndBack) {
  // A literal percent sign has to be escaped: %41 in a file name becomes %2541, since otherwise
  // the way back would read it as A. Likewise # and ? would start a fragment or a query. The
  // directory flag adds a closing slash, but not a second one for the root.
  struct Case {
    const char* path;
    bool directory;
    const char* url;
  } cases[] = {
      {"/w/src/main.rs", false, "file:///w/src/main.rs"},
      {"/w/a b/%41#?.c", false, "file:///w/a%20b/%2541%23%3F.c"},
      {"/w/\xc3\xa9t\xc3\xa9", false, "file:///w/%C3%A9t%C3%A9"},
      {"/w/app", true, "file:///w/app/"},
      {"/", true, "file:///"},
      {"/w/./x/../y", false, "file:///w/y"},
  };
  for (const auto& c : cases) {
    auto url = file_url_from_path(c.path, c.directory);
    ASSERT_TRUE(url) << c.path;
    EXPECT_EQ(*url, c.url) << c.path;
  }
  EXPECT_FALSE(file_url_from_path("relative/x"));
  EXPECT_FALSE(file_url_from_path(""));
  // Decodes exactly once, so %2541 gives %41 and not A.
  EXPECT_EQ(file_url_to_path("file:///w/a%20b/%2541%23%3F.c"), "/w/a b/%41#?.c");
  EXPECT_EQ(file_url_to_path("file://localhost/w/x"), "/w/x");
  EXPECT_EQ(file_url_to_path("file:///"), "/");
  EXPECT_FALSE(file_url_to_path("file://host/w/x"));
  EXPECT_FALSE(file_url_to_path("https://x/y"));
  // A decoded %2F would turn one file name into two path segments, and a decoded %00 would end the
  // path early in any C call, so both are refused.
  EXPECT_FALSE(file_url_to_path("file:///w/a%2Fb"));
  EXPECT_FALSE(file_url_to_path("file:///w/a%00b"));
}

}  // namespace
}  // namespace qv::core
