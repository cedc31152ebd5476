#include "workspace/pdf_text.h"

#include <unistd.h>

#include <fstream>

#include "workspace/file_test_support.h"
#include "workspace/pdf_test_fixture.h"
#include "workspace/media_read.h"

namespace qv::workspace {
namespace {

// The real helper, as the build puts it beside the app.
PdfTextLimits helper(std::chrono::milliseconds time = std::chrono::seconds(30), std::uint64_t memory_mb = 1024) {
  return PdfTextLimits{time, memory_mb, {std::string(QV_BINARY_DIR) + "/" + kPdfHelperProgram, kPdfTextSubcommand}};
}

class PdfText : public ::testing::Test {
 protected:
  testing::TempTree t_;
};

TEST_F(PdfText, ExtractsTheFixtureText) {
  t_.write("doc.pdf", testing::make_pdf({"Hello PDF world", "Second line"}));
  auto text = pdf_text(t_.path("doc.pdf"), helper());
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_NE(text->find("Hello PDF world"), std::string::npos) << *text;
  EXPECT_NE(text->find("Second line"), std::string::npos) << *text;
}

TEST_F(PdfText, HeaderIsCheckedBeforeAnyChildRuns) {
  for (const char* body : {"", "%PD", "%pdf-1.4 rest", "hello"}) {
    t_.write("bad.pdf", body);
    EXPECT_EQ(pdf_text(t_.path("bad.pdf"), PdfTextLimits{std::chrono::milliseconds(1), 1, {"/nonexistent"}}).error(),
              "INVALID_ARGUMENT: not a valid PDF (missing the %PDF header)")
        << body;
  }
  EXPECT_EQ(pdf_text(t_.path("missing.pdf")).error(), "No such file or directory (os error 2)");
}

TEST_F(PdfText, DamagedDocumentsFailWithoutEndingThisProcess) {
  t_.write("broken.pdf", "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 9 0 R >>\ngarbage\n");
  EXPECT_EQ(pdf_text(t_.path("broken.pdf"), helper()).error(),
            "PDF parsing failed: the document could not be opened");
}

TEST_F(PdfText, CrashTimeOutAndMemoryOverrunOfTheHelperGiveTheFailureText) {
  t_.write("doc.pdf", testing::make_pdf({"text"}));
  const std::string path = t_.path("doc.pdf");
  // A helper that dies of a signal.
  EXPECT_EQ(pdf_text(path, PdfTextLimits{std::chrono::seconds(10), 64, {"/bin/sh", "-c", "kill -SEGV $$", "sh"}}).error(),
            kPdfCorruptedText);
  // A helper that never answers is killed at the time limit.
  EXPECT_EQ(pdf_text(path, PdfTextLimits{std::chrono::milliseconds(200), 64, {"/bin/sh", "-c", "sleep 30", "sh"}}).error(),
            kPdfCorruptedText);
  // The real helper with no memory to spare.
  EXPECT_EQ(pdf_text(path, helper(std::chrono::seconds(30), 0)).error(), kPdfCorruptedText);
  // And the helper still works afterwards.
  EXPECT_TRUE(pdf_text(path, helper()).ok());
}

TEST_F(PdfText, AMissingHelperIsNamedNotBlamedOnTheDocument) {
  t_.write("doc.pdf", testing::make_pdf({"text"}));
  // The default helper sits beside the running program.
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  const std::string beside = std::string(exe).substr(0, std::string(exe).rfind('/')) + "/" + kPdfHelperProgram;
  EXPECT_EQ(default_pdf_helper(), beside);
  for (const std::string& program : {t_.path("no-such-helper"), t_.path("doc.pdf")}) {
    EXPECT_EQ(pdf_text(t_.path("doc.pdf"), PdfTextLimits{std::chrono::seconds(10), 64, {program, kPdfTextSubcommand}}).error(),
              "PDF text is unavailable: the helper " + program + " is missing or cannot run")
        << program;
  }
}

TEST(PdfTextHelper, RefusesArgumentsItDoesNotKnow) {
  const std::string helper_path = std::string(QV_BINARY_DIR) + "/" + kPdfHelperProgram;
  for (const std::string& args : {std::string(""), std::string(" __other x 1"), std::string(" __pdf-text only-a-path")}) {
    EXPECT_EQ(std::system((helper_path + args + " >/dev/null 2>&1").c_str()), 2 << 8) << args;
  }
}

TEST(PdfTextLimitsFlag, ParsesMillisecondsAndMegabytes) {
  auto l = parse_pdf_text_limits("250:16");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->time, std::chrono::milliseconds(250));
  EXPECT_EQ(l->memory_mb, 16u);
  EXPECT_TRUE(l->command.empty());
  for (const char* bad : {"", "250", ":16", "250:", "-1:5", "1:x", "1:2:3"}) EXPECT_FALSE(parse_pdf_text_limits(bad)) << bad;
}

TEST_F(PdfText, MediaReaderTrimsAndCutsPdfText) {
  std::string long_line(100, 'x');
  std::vector<std::string> lines(40, long_line);
  t_.write("long.pdf", testing::make_pdf(lines));
  auto r = read_media_blocking(t_.path("long.pdf"), helper());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->kind, "pdf");
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(r->text->front(), 'x');
  EXPECT_EQ(core::to_json(media_read_json(*r)).find(R"({"kind":"pdf","base64":null,"mime":null,"width":null,"height":null,"text":"x)"), 0u);

  t_.write("blank.pdf", testing::make_pdf({"   "}));
  auto blank = read_media_blocking(t_.path("blank.pdf"), helper());
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(*blank->text, "");
  EXPECT_TRUE(blank->text_empty);

  t_.write("notes.txt", "x");
  EXPECT_EQ(read_media_blocking(t_.path("notes.txt")).error(), "NOT_SUPPORTED: unsupported media type: .txt");
  t_.write("noext", "x");
  EXPECT_EQ(read_media_blocking(t_.path("noext")).error(), "NOT_SUPPORTED: unsupported media type: .");
  t_.mkdir("dir.pdf");
  EXPECT_EQ(read_media_blocking(t_.path("dir.pdf")).error(), "INVALID_ARGUMENT: not a file");
  t_.write("fake.PDF", "nope");
  EXPECT_EQ(read_media_blocking(t_.path("fake.PDF")).error(),
            "INVALID_ARGUMENT: not a valid PDF (missing the %PDF header)");
  EXPECT_EQ(read_media_blocking(t_.path("x/../fake.PDF")).error(), "INVALID_ARGUMENT: path must not contain '..'");
}

}  // namespace
}  // namespace qv::workspace
