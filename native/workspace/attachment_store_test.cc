#include "workspace/attachment_store.h"

#include <openssl/sha.h>

#include "core/base64.h"
#include "core/fs.h"
#include "workspace/file_test_support.h"

namespace qv::workspace {
namespace {

using testing::FileCommandsTest;
using testing::object;
using testing::value;

std::string sha256_hex(const std::string& s) {
  unsigned char d[32];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

class Attachments : public FileCommandsTest {
 protected:
  std::string dir() const { return app_home() + "/attachments"; }
  value put(const std::string& id, std::uint64_t offset, const std::string& bytes) {
    return ok("attachment_put", {{"uploadId", id}, {"offset", offset}, {"dataB64", core::base64_encode(bytes)}});
  }
  object commit_args(const std::string& id, const std::string& name, const std::string& whole) {
    return {{"uploadId", id}, {"filename", name}, {"total", whole.size()}, {"sha256", sha256_hex(whole)}};
  }
  std::string stored(const std::string& name) const {
    std::ifstream in(dir() + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::size_t upload_files() const {
    std::size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir())) n += e.path().filename().string().rfind(".upload-", 0) == 0;
    return n;
  }
};

TEST_F(Attachments, PiecesOutOfOrderOverlappingAndRepeatedAssembleOnce) {
  const std::string whole = "0123456789ABCDEFGHIJ";
  EXPECT_EQ(put("u1", 10, whole.substr(10)), value(10u));
  EXPECT_EQ(put("u1", 0, whole.substr(0, 6)), value(6u));
  put("u1", 4, whole.substr(4, 8));  // overlaps both neighbours
  put("u1", 4, whole.substr(4, 8));  // repeated
  put("u1", 18, whole.substr(18) + "beyond");  // reaches past the total
  auto r = ok("attachment_commit", commit_args("u1", "notes.txt", whole)).as_object();
  EXPECT_EQ(r.at("path").as_string(), dir() + "/notes.txt");
  EXPECT_EQ(r.at("missing"), value(core::json::array{}));
  EXPECT_EQ(stored("notes.txt"), whole);
  EXPECT_EQ(upload_files(), 0u);
}

TEST_F(Attachments, MissingRangesAreReportedAndPiecesKept) {
  const std::string whole(100, 'z');
  EXPECT_EQ(core::to_json(ok("attachment_commit", commit_args("u2", "z.bin", whole))),
            R"({"path":null,"missing":[[0,100]]})");
  put("u2", 10, whole.substr(10, 20));
  put("u2", 50, whole.substr(50, 10));
  EXPECT_EQ(core::to_json(ok("attachment_commit", commit_args("u2", "z.bin", whole))),
            R"({"path":null,"missing":[[0,10],[30,50],[60,100]]})");
  EXPECT_EQ(upload_files(), 2u);
  // A commit of "u" never takes the pieces of "u2".
  EXPECT_EQ(core::to_json(ok("attachment_commit", {{"uploadId", "u"}, {"filename", "z.bin"}, {"total", 5}, {"sha256", ""}})),
            R"({"path":null,"missing":[[0,5]]})");
}

TEST_F(Attachments, ChecksumMismatchRemovesTheUpload) {
  put("u3", 0, "hello");
  auto args = commit_args("u3", "h.txt", "hellO");
  EXPECT_EQ(error("attachment_commit", args),
            "attachment checksum mismatch (got " + sha256_hex("hello") + "); upload it again");
  EXPECT_EQ(upload_files(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir() + "/h.txt"));
  // Upper case and blanks around the digest still match.
  put("u3", 0, "hello");
  std::string upper = sha256_hex("hello");
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(ok("attachment_commit", {{"uploadId", " u3 "}, {"filename", " h.txt "}, {"total", 5}, {"sha256", " " + upper + "\n"}})
                  .at("path").is_string());
}

TEST_F(Attachments, ZeroLengthAndThe32MiBBoundary) {
  auto r = ok("attachment_commit", commit_args("u4", "empty.txt", "")).as_object();
  EXPECT_EQ(stored("empty.txt"), "");
  EXPECT_EQ(r.at("path").as_string(), dir() + "/empty.txt");

  const std::uint64_t limit = 33554432;
  EXPECT_EQ(put("u5", limit - 3, "abc"), value(3u));
  EXPECT_EQ(error("attachment_put", {{"uploadId", "u5"}, {"offset", limit - 2}, {"dataB64", core::base64_encode("abc")}}),
            "INVALID_ARGUMENT: attachment exceeds the 32MB limit");
  EXPECT_EQ(error("attachment_put", {{"uploadId", "u5"}, {"offset", UINT64_MAX}, {"dataB64", core::base64_encode("a")}}),
            "INVALID_ARGUMENT: attachment exceeds the 32MB limit");
  EXPECT_EQ(core::to_json(ok("attachment_commit", {{"uploadId", "u5"}, {"filename", "big"}, {"total", limit}, {"sha256", ""}})),
            "{\"path\":null,\"missing\":[[0," + std::to_string(limit - 3) + "]]}");
  EXPECT_EQ(error("attachment_commit", {{"uploadId", "u5"}, {"filename", "big"}, {"total", limit + 1}, {"sha256", ""}}),
            "INVALID_ARGUMENT: attachment exceeds the 32MB limit");
}

TEST_F(Attachments, SameNameNeverOverwritesAnEarlierAttachment) {
  put("a1", 0, "first");
  ok("attachment_commit", commit_args("a1", "report.pdf", "first"));
  put("a2", 0, "second");
  auto r = ok("attachment_commit", commit_args("a2", "report.pdf", "second")).as_object();
  EXPECT_EQ(r.at("path").as_string(), dir() + "/report (2).pdf");
  EXPECT_EQ(stored("report.pdf"), "first");
  EXPECT_EQ(stored("report (2).pdf"), "second");
  auto chunk = ok("attachment_write_chunk", {{"uploadId", "a3"}, {"filename", "report.pdf"}, {"offset", 0},
                                             {"dataB64", core::base64_encode("third")}, {"isFinal", true}});
  EXPECT_EQ(chunk, value(dir() + "/report (3).pdf"));
}

TEST_F(Attachments, RefusalsEchoWhatWasGiven) {
  EXPECT_EQ(error("attachment_put", {{"uploadId", "bad_id"}, {"offset", 0}, {"dataB64", ""}}),
            "INVALID_ARGUMENT: invalid upload id: bad_id");
  EXPECT_EQ(error("attachment_put", {{"uploadId", "ok"}, {"offset", 0}, {"dataB64", "QQ="}}),
            "INVALID_ARGUMENT: failed to decode the attachment chunk: invalid base64 input");
  // Non-zero trailing bits in the last symbol are not canonical.
  EXPECT_EQ(error("attachment_put", {{"uploadId", "ok"}, {"offset", 0}, {"dataB64", "QR=="}}),
            "INVALID_ARGUMENT: failed to decode the attachment chunk: invalid base64 input");
  EXPECT_EQ(error("attachment_commit", {{"uploadId", "bad id"}, {"filename", ".env"}, {"total", 0}, {"sha256", ""}}),
            "INVALID_ARGUMENT: invalid attachment file name: .env");
}

TEST_F(Attachments, SingleStreamAppendsInOrderOnly) {
  auto chunk = [&](const std::string& id, std::uint64_t off, const std::string& data, bool fin) {
    return object{{"uploadId", id}, {"filename", "s.txt"}, {"offset", off}, {"dataB64", core::base64_encode(data)},
                  {"isFinal", fin}};
  };
  EXPECT_EQ(ok("attachment_write_chunk", chunk("s1", 0, "abc", false)), value(nullptr));
  EXPECT_EQ(ok("attachment_write_chunk", chunk("s1", 3, "def", false)), value(nullptr));
  EXPECT_EQ(error("attachment_write_chunk", chunk("s1", 10, "x", false)),
            "attachment chunk out of order (expected offset 6, got 10); retry the upload");
  EXPECT_EQ(error("attachment_write_chunk", chunk("s1", 6, "x", false)),
            "attachment chunk out of order (expected offset 0, got 6); retry the upload");
  ok("attachment_write_chunk", chunk("s1", 0, "ab", false));
  ok("attachment_write_chunk", chunk("s1", 0, "xyz", false));  // offset 0 starts over
  EXPECT_EQ(ok("attachment_write_chunk", chunk("s1", 3, "!", true)), value(dir() + "/s.txt"));
  EXPECT_EQ(stored("s.txt"), "xyz!");
  EXPECT_EQ(ok("attachment_write_chunk", chunk("s2", 0, "", true)), value(dir() + "/s (2).txt"));
  EXPECT_EQ(upload_files(), 0u);
}

TEST_F(Attachments, CommitsPurgeStaleUploadsAndOldAttachments) {
  put("old", 0, "x");
  ok("attachment_commit", commit_args("k1", "kept.txt", ""));
  ok("attachment_commit", commit_args("k2", "old.txt", ""));
  age(dir() + "/.upload-old.0.part", 25 * 3600);
  age(dir() + "/old.txt", 31 * 86400);
  age(dir() + "/kept.txt", 29 * 86400);
  ok("attachment_commit", commit_args("k3", "new.txt", ""));
  EXPECT_EQ(upload_files(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir() + "/old.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir() + "/kept.txt"));
}

struct NameCase {
  std::string name;
  bool ok;
};
class FileNameRule : public ::testing::TestWithParam<NameCase> {};
TEST_P(FileNameRule, Checks) { EXPECT_EQ(core::is_valid_file_name(GetParam().name).ok(), GetParam().ok) << GetParam().name; }
INSTANTIATE_TEST_SUITE_P(
    Names, FileNameRule,
    ::testing::Values(NameCase{std::string(200, 'a'), true}, NameCase{std::string(201, 'a'), false},
                      NameCase{[] { std::string s; for (int i = 0; i < 100; ++i) s += "\xC3\xA9"; return s; }(), true},
                      NameCase{".env", false}, NameCase{"a..b", false}, NameCase{"a/b", false}, NameCase{"a:b", false},
                      NameCase{"a|b", false}, NameCase{"a\tb", false}, NameCase{"a\\b", false}, NameCase{"", false},
                      NameCase{"   ", false}, NameCase{"r\xC3\xA9sum\xC3\xA9.pdf", true}, NameCase{"a\xC2\x85" "b", false},
                      NameCase{"tool-20260101120000-grep-ab12.txt", true}));

TEST(UploadPieces, ParseOnlyNumberedPiecesOfTheirUpload) {
  const std::string prefix = ".upload-x1.";
  EXPECT_EQ(parse_upload_piece(".upload-x1.0.part", 7, "/d", prefix)->offset, 0u);
  EXPECT_EQ(parse_upload_piece(".upload-x1.262144.part", 7, "/d", prefix)->offset, 262144u);
  EXPECT_EQ(parse_upload_piece(".upload-x1.+5.part", 7, "/d", prefix)->offset, 5u);
  for (const char* name : {".upload-x1.part", ".upload-x1.-5.part", ".upload-x1.abc.part", ".upload-x2.0.part",
                           ".upload-x1.0.part.tmp", ".upload-x1.99999999999999999999.part"})
    EXPECT_FALSE(parse_upload_piece(name, 7, "/d", prefix)) << name;
  EXPECT_EQ(core::is_valid_slug(std::string(64, 'a')).ok(), true);
  EXPECT_EQ(core::is_valid_slug(std::string(65, 'a')).ok(), false);
  EXPECT_EQ(*core::is_valid_slug(" ab-1 "), "ab-1");
}

}  // namespace
}  // namespace qv::workspace
