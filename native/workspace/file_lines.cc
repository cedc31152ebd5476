#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs.h"
#include "workspace/file_queries.h"
#include "workspace/path_rules.h"
#include "workspace/search_utf8.h"

namespace qv::workspace {

namespace {

std::string window_too_large_text() {
  return "the requested lines hold more than " + std::to_string(kReadLinesWindowBytes) +
         " bytes; read fewer lines at a time (a smaller limit)";
}

// Walks the file's lines (split at "\n", the "\r" kept) in chunks, handing
// each line's number to `want` and the wanted lines' bytes to `take`.
// Answers the number of pieces the split yields. The wanted bytes held at
// once stay under kReadLinesWindowBytes, whatever the file holds.
template <class Want, class Take>
core::Result<std::uint64_t> scan_lines(int fd, Want want, Take take, bool& ends_with_lf) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return core::err(core::io_error_text(errno));
  char buf[65536];
  std::uint64_t line = 1;
  std::string current;
  std::uint64_t kept = 0;
  bool any = false;
  ends_with_lf = false;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::err(core::io_error_text(errno));
    }
    if (n == 0) break;
    any = true;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      std::size_t nl = chunk.find('\n');
      std::string_view part = chunk.substr(0, nl);
      if (want(line)) {
        kept += part.size();
        if (kept > kReadLinesWindowBytes) return core::err(window_too_large_text());
        current.append(part);
      }
      if (nl == std::string_view::npos) break;
      if (want(line)) take(line, current);
      current.clear();
      ++line;
      chunk.remove_prefix(nl + 1);
    }
    ends_with_lf = buf[n - 1] == '\n';
  }
  (void)any;
  if (want(line)) take(line, current);
  return line;
}

}  // namespace

core::Result<ReadLinesResult> read_lines_blocking(const std::string& path, std::optional<std::int64_t> offset,
                                                  std::optional<std::uint64_t> limit) {
  if (auto r = reject_parent_dir_path(path); !r) return core::err(std::move(r).error());
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return core::err(core::io_error_text(errno));
  return read_lines_from(fd.get(), path, offset, limit);
}

core::Result<ReadLinesResult> read_lines_from(int fd, const std::string& shown, std::optional<std::int64_t> offset,
                                              std::optional<std::uint64_t> limit) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return core::err(core::io_error_text(errno));
  if (S_ISDIR(st.st_mode)) return core::err(core::io_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return core::err(core::special_file_text(shown, st.st_mode));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (!offset && !limit && size > kWholeFileReadLimit) {
    return core::err("file is " + std::to_string(size) + " bytes, over the " + std::to_string(kWholeFileReadLimit) +
                     "-byte whole-file limit for read_file. Do one of these instead: grep for what you need and "
                     "read only that region, or call read_file again with explicit offset/limit (paginated reads "
                     "are not subject to this limit). Negative offset reads from the end, e.g. offset=-50 for the "
                     "last 50 lines.");
  }
  if (int fl = ::fcntl(fd, F_GETFL); fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);

  auto total_of = [](std::uint64_t pieces, bool ends_with_lf) {
    return pieces >= 2 && ends_with_lf ? pieces - 1 : pieces;
  };
  bool ends_lf = false;
  std::uint64_t total = 0;
  std::uint64_t start = 1;
  if (offset && *offset < 0) {
    auto pieces = scan_lines(fd, [](std::uint64_t) { return false; }, [](std::uint64_t, const std::string&) {}, ends_lf);
    if (!pieces) return core::err(std::move(pieces).error());
    total = total_of(*pieces, ends_lf);
    const auto back = static_cast<std::uint64_t>(-(*offset + 1)) + 1;  // |offset| without overflow
    start = back > total ? 1 : total - back + 1;
  } else if (offset) {
    start = std::max<std::int64_t>(*offset, 1);
  }
  std::uint64_t n = std::min<std::uint64_t>(limit ? *limit : kReadLinesMax, kReadLinesMax);
  std::uint64_t end = (limit && *limit == 0) ? start : start + n - 1;

  std::vector<std::pair<std::uint64_t, std::string>> window;
  auto pieces = scan_lines(
      fd, [&](std::uint64_t line) { return line >= start && line <= end; },
      [&](std::uint64_t line, const std::string& text) { window.emplace_back(line, text); }, ends_lf);
  if (!pieces) return core::err(std::move(pieces).error());
  total = total_of(*pieces, ends_lf);

  ReadLinesResult r;
  r.total_lines = total;
  r.bytes = size;
  if (start > total) {
    r.start_line = r.end_line = start;
    return r;
  }
  const std::uint64_t last = std::min(end, total);
  bool first = true;
  for (auto& [line, text] : window) {
    if (line > last) break;
    if (!first) r.content.push_back('\n');
    if (first || line % 10 == 0) r.content += std::to_string(line) + "\u2192";
    append_lossy_utf8(r.content, text);
    first = false;
  }
  r.start_line = start;
  r.end_line = last;
  r.has_more = end < total;
  return r;
}

core::json::value read_lines_json(const ReadLinesResult& r) {
  core::json::object o;
  o["content"] = r.content;
  o["startLine"] = r.start_line;
  o["endLine"] = r.end_line;
  o["totalLines"] = r.total_lines;
  o["hasMore"] = r.has_more;
  o["bytes"] = r.bytes;
  return o;
}

}  // namespace qv::workspace
