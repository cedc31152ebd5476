#include "workspace/pdf_text.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>

#include "core/command_error.h"
#include "core/fs.h"
#include "core/process_run.h"

namespace qv::workspace {

namespace {

constexpr int kExitLibraryError = 3;
constexpr int kExitOutOfMemory = 4;
constexpr std::size_t kTextCap = 256u << 20;

std::string self_exe() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return "/proc/self/exe";
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// Address space in use now, so the limit adds a budget to what the child
// already mapped at start (libraries, thread stacks).
std::uint64_t current_vm_bytes() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t pages = 0;
  in >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

void out_of_memory() { ::_exit(kExitOutOfMemory); }

void ignore_poppler_message(const std::string&, void*) {}

std::mutex g_limits_mu;
PdfTextLimits& limits_slot() {
  static PdfTextLimits limits;
  return limits;
}

}  // namespace

PdfTextLimits pdf_text_limits() {
  std::lock_guard<std::mutex> lock(g_limits_mu);
  return limits_slot();
}

void set_pdf_text_limits(PdfTextLimits limits) {
  std::lock_guard<std::mutex> lock(g_limits_mu);
  limits_slot() = std::move(limits);
}

std::optional<PdfTextLimits> parse_pdf_text_limits(std::string_view text) {
  auto number = [](std::string_view s) -> std::optional<std::uint64_t> {
    if (s.empty() || s.size() > 12) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
  };
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto ms = number(text.substr(0, colon));
  auto mb = number(text.substr(colon + 1));
  if (!ms || !mb) return std::nullopt;
  PdfTextLimits limits;
  limits.time = std::chrono::milliseconds(static_cast<std::int64_t>(*ms));
  limits.memory_mb = *mb;
  return limits;
}

core::Result<std::string> pdf_text(const std::string& path) { return pdf_text(path, pdf_text_limits()); }

core::Result<std::string> pdf_text(const std::string& path, const PdfTextLimits& limits) {
  {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return core::err(core::io_error_text(errno));
    char head[5];
    ssize_t n;
    do {
      n = ::read(fd, head, sizeof head);
    } while (n < 0 && errno == EINTR);
    int e = errno;
    ::close(fd);
    if (n < 0) return core::err(core::io_error_text(e));
    if (n < 4 || std::string_view(head, 4) != "%PDF")
      return core::err(core::coded_error(core::CommandErrorCode::INVALID_ARGUMENT,
                                         "not a valid PDF (missing the %PDF header)"));
  }
  core::SpawnOptions opts;
  if (limits.command.empty()) {
    opts.program = self_exe();
    opts.args = {kPdfTextSubcommand};
  } else {
    opts.program = limits.command.front();
    opts.args.assign(limits.command.begin() + 1, limits.command.end());
  }
  opts.args.push_back(path);
  opts.args.push_back(std::to_string(limits.memory_mb));
  auto run = core::run_captured(std::move(opts), limits.time, kTextCap);
  if (!run) return core::err(kPdfCorruptedText);
  if (run->timed_out || !run->status || run->status->signal != 0) return core::err(kPdfCorruptedText);
  if (run->status->code == 0) return std::move(run->out);
  if (run->status->code == kExitLibraryError) {
    std::string why = run->err;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    return core::err("PDF parsing failed: " + why);
  }
  return core::err(kPdfCorruptedText);
}

int pdf_text_child_main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string path = argv[2];
  const std::uint64_t budget_mb = std::strtoull(argv[3], nullptr, 10);
  std::set_new_handler(out_of_memory);
  struct rlimit as;
  as.rlim_cur = as.rlim_max = static_cast<rlim_t>(current_vm_bytes() + (budget_mb << 20));
  ::setrlimit(RLIMIT_AS, &as);
  poppler::set_debug_error_function(ignore_poppler_message, nullptr);

  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc) {
    const char msg[] = "the document could not be opened\n";
    (void)!::write(2, msg, sizeof msg - 1);
    return kExitLibraryError;
  }
  if (doc->is_locked()) {
    const char msg[] = "the document is encrypted\n";
    (void)!::write(2, msg, sizeof msg - 1);
    return kExitLibraryError;
  }
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    poppler::byte_array utf8 = page->text().to_utf8();
    std::string_view text(utf8.data(), utf8.size());
    if (i > 0 && !core::write_all_fd(1, "\n")) return 1;
    if (!core::write_all_fd(1, text)) return 1;
  }
  return 0;
}

}  // namespace qv::workspace
