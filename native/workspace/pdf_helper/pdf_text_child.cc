#include "workspace/pdf_helper/pdf_text_child.h"

#include <sys/resource.h>
#include <unistd.h>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "core/fs.h"
#include "workspace/pdf_text.h"

namespace qv::workspace {

namespace {

// Address space in use now, so the limit adds a budget to what the child
// already mapped at start (libraries, thread stacks).
std::uint64_t current_vm_bytes() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t pages = 0;
  in >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

void out_of_memory() { ::_exit(kPdfHelperOutOfMemory); }

void ignore_poppler_message(const std::string&, void*) {}

}  // namespace

int pdf_text_child_main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[1], kPdfTextSubcommand) != 0) return 2;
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
    return kPdfHelperLibraryError;
  }
  if (doc->is_locked()) {
    const char msg[] = "the document is encrypted\n";
    (void)!::write(2, msg, sizeof msg - 1);
    return kPdfHelperLibraryError;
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
