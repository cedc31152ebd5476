#include "workspace/grep_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/cancel_registry.h"
#include "core/command_error.h"
#include "workspace/glob_pattern.h"
#include "workspace/grep_matcher.h"
#include "workspace/grep_printer.h"
#include "workspace/grep_searcher.h"
#include "workspace/path_rules.h"
#include "workspace/search_file_types.h"
#include "workspace/search_utf8.h"
#include "workspace/walk_workspace.h"

namespace qv::workspace {

using core::CommandErrorCode;

namespace {

enum class Mode { Content, FilesWithMatches, Count, Other };

Mode mode_of(const std::optional<std::string>& m) {
  if (!m || *m == "content") return Mode::Content;
  if (*m == "files_with_matches") return Mode::FilesWithMatches;
  if (*m == "count") return Mode::Count;
  return Mode::Other;
}

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

core::json::value grep_result_json(const GrepResult& r) {
  core::json::object o;
  o["output"] = r.output;
  o["fileCount"] = r.file_count;
  o["matchCount"] = r.match_count;
  o["truncated"] = r.truncated;
  return o;
}

core::Result<GrepResult> workspace_grep_run(const std::string& root, const std::string& pattern,
                                            const GrepOptions& options) {
  auto base = resolve_search_base(root, options.path);
  if (!base) return core::err(std::move(base).error());
  if (auto st = check_path_exists(*base); !st) return core::err(std::move(st).error());

  const Mode mode = mode_of(options.output_mode);
  const bool content_style = mode == Mode::Content || mode == Mode::Other;
  GrepOutput out;
  out.budget = options.max_output_bytes.value_or(kGrepDefaultMaxOutputBytes);
  SearcherSettings settings;
  settings.multiline = options.multiline.value_or(false);
  if (mode == Mode::Content) {
    settings.before_context = options.before_context.value_or(0);
    settings.after_context = options.after_context.value_or(0);
  }
  settings.stop_at_first_match = mode == Mode::FilesWithMatches;

  auto matcher = GrepMatcher::compile(pattern, options.case_insensitive.value_or(false), settings.multiline);
  if (!matcher)
    return core::err(core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "invalid regex: " + matcher.error()));

  std::optional<FileTypeFilter> types;
  if (options.file_type && !options.file_type->empty()) {
    auto t = FileTypeFilter::select(*options.file_type);
    if (!t) return core::err(core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "invalid type filter: " + t.error()));
    types.emplace(std::move(t).value());
  }
  std::optional<GlobMatcher> glob;
  if (options.glob && !options.glob->empty()) {
    auto g = GlobMatcher::compile(*options.glob);
    if (!g) return core::err(core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "invalid glob: " + g.error()));
    glob.emplace(std::move(g).value());
  }

  GrepResult result;
  WorkspaceWalker walker(*base);
  WalkItem item;
  FileReader reader;
  std::string transcoded;
  while (walker.next(item)) {
    if (core::current_token_cancelled()) break;
    // Only regular files: a pipe or device would block the search or never end.
    if (item.error || item.kind != EntryKind::File) continue;
    std::optional<std::string> display;
    if (types || glob) {
      std::string name = lossy_utf8(item.name());
      if (types && !types->matches(name)) continue;
      if (glob) {
        display = relative_result_path(item.path, root);
        if (!glob->matches(name) && !glob->matches(*display)) continue;
      }
    }
    ScopedFd fd(::open(item.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) continue;
    struct stat st;
    std::size_t size_hint = 0;
    if (::fstat(fd.get(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) continue;
      if (static_cast<std::uint64_t>(st.st_size) > kGrepMaxFileBytes) continue;
      size_hint = static_cast<std::size_t>(st.st_size);
    }
    // A read error drops the file whole: nothing of it was written yet.
    if (!reader.read_all(fd.get(), size_hint)) continue;
    std::string_view text = decode_bom(reader.data(), transcoded);

    if (content_style) {
      if (!display) display = relative_result_path(item.path, root);
      GrepSink sink(std::move(*display), out);
      search_text(*matcher, text, settings, &sink);
      if (sink.count() > 0) {
        ++result.file_count;
        result.match_count += sink.count();
        out.text.push_back('\n');
      }
      if (sink.stopped()) {
        result.truncated = true;
        break;
      }
      if (options.head_limit) {
        std::uint64_t n = mode == Mode::Content ? result.match_count : result.file_count;
        if (n >= *options.head_limit) {
          result.truncated = true;
          break;
        }
      }
      continue;
    }

    std::uint64_t count = search_text(*matcher, text, settings, nullptr);
    if (count == 0) continue;
    ++result.file_count;
    result.match_count += count;
    if (!display) display = relative_result_path(item.path, root);
    std::string line = std::move(*display);
    if (mode == Mode::Count) {
      line.push_back(':');
      line += std::to_string(count);
    }
    line.push_back('\n');
    if (!out.append_charged(line)) {
      result.truncated = true;
      break;
    }
    if (options.head_limit && result.file_count >= *options.head_limit) {
      result.truncated = true;
      break;
    }
  }
  trim_trailing_whitespace(out.text);
  result.output = std::move(out.text);
  return result;
}

}  // namespace qv::workspace
