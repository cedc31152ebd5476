/*
 * Follows web files from the packer to the served bytes, and checks that damaged input is refused.
 * The folder fixture writes a small web folder, runs the packer on it, decodes the resulting blob
 * and moves the files into an owning table that its tests query. Separate tests use a handmade
 * blob and the table embedded in the test program; the embedded ones are skipped when that table
 * is empty.
 */
#include "host/asset_table.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "core/asset_blob.h"
#include "host/csp.h"
#include "testing/temp_dir.h"

extern "C" {
// Declared as arrays so that the names themselves give addresses; the blob's size is the distance
// between the two.
extern const unsigned char qv_host_assets_start[];
extern const unsigned char qv_host_assets_end[];
}

namespace qv::host {
namespace {

namespace fs = std::filesystem;
using core::csp_hash_source;
using core::decode_asset_blob;
using core::encode_asset_blob;
using core::PackedFile;

// Returns the raw 32 bytes, not hexadecimal text; the length is passed along because a digest may
// contain zero bytes.
std::string sha256(const std::string& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), n);
}

// Packs a real folder with the real packer, as the build does.
class PackedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "web/assets");
    write("index.html", "<!doctype html><title>page</title>");
    write("assets/index-AbCd1234.js", "console.log('entry')");
    // The space in the name gives the look-up a key that a request can reach in its
    // percent-encoded form.
    write("assets/a b.css", "body{}");
    write("boot-guard.js", "/* guard */");
    blob_ = dir_ / "out.bin";
    const std::string cmd = std::string(QV_BINARY_DIR) + "/qv-asset-packer " + (dir_ / "web").string() + " " + blob_.string();
    // A fatal failure during set-up keeps the test body from running, so no test works on a
    // missing blob.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(blob_, std::ios::binary);
    auto files = decode_asset_blob(std::string((std::istreambuf_iterator<char>(in)), {}));
    ASSERT_TRUE(files);
    table_ = AssetTable(std::move(*files));
  }
  void write(const std::string& rel, const std::string& text) {
    std::ofstream(dir_ / "web" / rel, std::ios::binary) << text;
  }
  qv::testing::TempDir dir_{"qv-assets"};
  fs::path blob_;
  AssetTable table_;
};

TEST_F(PackedFolder, ServesFilesDecompressedWithTheirTypes) {
  auto js = table_.serve("/assets/index-AbCd1234.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->bytes, "console.log('entry')");
  EXPECT_EQ(js->mime, "text/javascript");
  EXPECT_FALSE(js->is_html());
  auto css = table_.serve("/assets/a%20b.css");  // decoded before the look-up
  ASSERT_TRUE(css);
  EXPECT_EQ(css->mime, "text/css");
}

TEST_F(PackedFolder, EveryPathThatNamesNoFileGetsThePage) {
  // "/" and "" both turn into index.html, and "/settings/" first loses its slash. A missing script
  // gets the page as well, not an empty answer.
  for (const char* path : {"/", "/index.html", "/settings", "/settings/", "/assets/missing.js", "", "/login/x"}) {
    auto page = table_.serve(path);
    ASSERT_TRUE(page) << path;
    // The key names the entry that answered, not the path that was asked for.
    EXPECT_EQ(page->key, "/index.html") << path;
    EXPECT_TRUE(page->is_html());
    EXPECT_EQ(page->bytes, "<!doctype html><title>page</title>");
  }
}

TEST_F(PackedFolder, ScriptHashesAreTheSha256OfEachScript) {
  std::vector<std::string> expected = {csp_hash_source(sha256("/* guard */")),
                                       csp_hash_source(sha256("console.log('entry')"))};
  auto got = table_.script_hashes();
  // Both lists are sorted so that the test does not depend on the order in which the files were
  // packed.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got.size(), 2u);  // no hash for the style sheet or the page
}

TEST_F(PackedFolder, AnUnchangedFolderLeavesTheOutputUntouched) {
  auto before = fs::last_write_time(blob_);
  const std::string cmd = std::string(QV_BINARY_DIR) + "/qv-asset-packer " + (dir_ / "web").string() + " " + blob_.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // An equal time shows that the second run did not write the file again. The changed script below
  // then proves that the packer notices new content.
  EXPECT_EQ(fs::last_write_time(blob_), before);
  write("boot-guard.js", "/* changed */");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(blob_, std::ios::binary);
  AssetTable changed(*decode_asset_blob(std::string((std::istreambuf_iterator<char>(in)), {})));
  EXPECT_EQ(changed.serve("/boot-guard.js")->bytes, "/* changed */");
}

TEST_F(PackedFolder, ATableOverTheBlobAndAMovedTableServeTheSameFiles) {
  std::ifstream in(blob_, std::ios::binary);
  const std::string blob((std::istreambuf_iterator<char>(in)), {});
  // This table keeps views into `blob`, so the string must stay alive and unchanged for as long as
  // the table is used.
  AssetTable over = AssetTable::over(blob);
  // Small compressed files sit inside their strings: moving the owning table must not move them.
  AssetTable moved = std::move(table_);
  for (const AssetTable* t : {&over, &moved}) {
    EXPECT_EQ(t->serve("/assets/index-AbCd1234.js")->bytes, "console.log('entry')");
    EXPECT_EQ(t->serve("/boot-guard.js")->bytes, "/* guard */");
    EXPECT_EQ(t->serve("/settings")->key, "/index.html");
  }
  auto hashes = over.script_hashes();
  auto expected = moved.script_hashes();
  std::sort(hashes.begin(), hashes.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(hashes, expected);
  // Foreign data and a blob lacking its last byte both give an empty table rather than an error or
  // a partly filled one.
  for (std::string_view foreign : {std::string_view("nope"), std::string_view(blob).substr(0, blob.size() - 1)}) {
    EXPECT_TRUE(AssetTable::over(foreign).empty());
  }
}

TEST_F(PackedFolder, AFileDecodesOnlyAtItsRecordedSize) {
  std::ifstream in(blob_, std::ios::binary);
  auto files = decode_asset_blob(std::string((std::istreambuf_iterator<char>(in)), {}));
  ASSERT_TRUE(files);
  auto guard = std::find_if(files->begin(), files->end(), [](const PackedFile& f) { return f.key == "/boot-guard.js"; });
  ASSERT_NE(guard, files->end());
  // The recorded size is that of the unpacked text, 11 bytes here, so the refused sizes below are
  // 10, 12 and 0.
  ASSERT_EQ(guard->size, std::string("/* guard */").size());
  EXPECT_EQ(core::decompress_packed(guard->compressed, guard->size), "/* guard */");
  // The view points into the string held by `files`, which outlives the loop.
  const std::string_view cut = std::string_view(guard->compressed).substr(0, guard->compressed.size() - 1);
  const struct {
    const char* what;
    std::string_view compressed;
    std::size_t size;
  } refused[] = {
      {"one byte short", guard->compressed, guard->size - 1},
      {"one byte over", guard->compressed, guard->size + 1},
      {"empty", guard->compressed, 0},
      {"truncated", cut, guard->size},
      {"not a brotli stream", "\xff\xff\xff\xff", guard->size},
  };
  for (const auto& c : refused) EXPECT_FALSE(core::decompress_packed(c.compressed, c.size)) << c.what;
}

TEST(AssetBlob, RefusesForeignOrTruncatedData) {
  EXPECT_FALSE(decode_asset_blob("nope"));
  std::string blob = encode_asset_blob({PackedFile{"/a", "", "xyz", ""}});
  // The whole blob is accepted first, so the refusal that follows can only come from the one
  // missing byte.
  EXPECT_TRUE(decode_asset_blob(blob));
  EXPECT_FALSE(decode_asset_blob(blob.substr(0, blob.size() - 1)));
}

TEST(EmbeddedTable, ServedPolicyCarriesTheHashOfEveryEmbeddedScript) {
  const AssetTable& t = AssetTable::embedded();
  // The shared table is empty when no page was embedded, and there would be nothing to compare.
  if (t.empty()) GTEST_SKIP() << "this build embeds no web page";
  const std::string policy = served_policy(content_security_policy(core::service_config()), t.script_hashes());
  auto page = t.serve("/");
  ASSERT_TRUE(page);
  std::size_t scripts = 0;
  for (const auto& h : t.script_hashes()) {
    EXPECT_NE(policy.find(h), std::string::npos) << h;
    ++scripts;
  }
  // Without this check an empty list of hashes would pass, because the loop above would have
  // nothing to test.
  EXPECT_GT(scripts, 0u);
}

// How many pages of [from, to) this process has mapped (its page map's present bit).
std::size_t mapped_pages(const void* from, const void* to) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(from) / page;
  // Stepping back one byte keeps an end on a page boundary from counting the next page: with
  // 4096-byte pages, 4000 to 8192 covers pages 0 and 1.
  const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(to) - 1) / page;
  const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  // The largest value stands for "could not measure", so an upper limit checked against it fails
  // instead of passing by accident.
  if (fd < 0) return SIZE_MAX;
  std::size_t mapped = 0;
  for (std::uintptr_t p = first; p <= last; ++p) {
    std::uint64_t entry = 0;
    // The page map holds one 64-bit entry per virtual page, so the entry for page p starts at byte
    // 8 * p.
    if (::pread(fd, &entry, sizeof entry, static_cast<off_t>(p * sizeof entry)) != sizeof entry) {
      mapped = SIZE_MAX;
      break;
    }
    // The top bit of an entry is set while the page is present in memory.
    mapped += (entry >> 63) & 1;
  }
  ::close(fd);
  return mapped;
}

TEST(EmbeddedTable, ServingLetsTheBlobsPagesGoAndServesTheSameBytesAgain) {
  const AssetTable& t = AssetTable::embedded();
  if (t.empty()) GTEST_SKIP() << "this build embeds no web page";
  auto page = t.serve("/");
  ASSERT_TRUE(page);
  // The page's largest script, which spans many pages of the blob.
  std::smatch main;
  // The script's name is taken from the served page itself, because it varies with the build.
  ASSERT_TRUE(std::regex_search(page->bytes, main, std::regex("\"(/assets/main-[^\"]+\\.js)\"")));
  auto script = t.serve(main[1].str());
  ASSERT_TRUE(script);
  ASSERT_GT(script->bytes.size(), 100'000u);
  // Only the pages at the blob's two ends, which it shares with other data, may stay.
  EXPECT_LE(mapped_pages(qv_host_assets_start, qv_host_assets_end), 2u);
  // These calls come after the page count because they read the blob again. Pages that were let go
  // must come back with the same content, and the earlier results are separate copies that remain
  // valid for comparison.
  EXPECT_EQ(t.serve("/")->bytes, page->bytes);
  EXPECT_EQ(t.serve(main[1].str())->bytes, script->bytes);
}

}  // namespace
}  // namespace qv::host
