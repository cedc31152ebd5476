/*
 * Carries out one exact replacement: the path is checked and located, the file is read whole, the
 * new content is built in memory, and the file is written last. Refusals by content, such as an
 * ambiguous match, are ordinary outcomes with a status, while path and I/O failures are errors.
 * The place located at the start serves both the read and the write. Since the write follows all
 * computing, a dry run gives the same record as a real edit.
 */
#include "workspace/edit_text.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "core/command_error.h"
#include "core/fs.h"
#include "workspace/edit_helpers.h"
#include "workspace/path_rules.h"
#include "workspace/search_utf8.h"

namespace qv::workspace {

using core::CommandErrorCode;

namespace {

std::string too_large_text(std::uint64_t size) {
  return "file is too large to edit (" + std::to_string(size) + " bytes; the limit is " +
         std::to_string(kEditReadLimit) + ")";
}

// The file's bytes, read through the located folder; a file that does not
// exist reads as empty. A FIFO or device is refused without waiting on it,
// and no more than kEditReadLimit bytes are ever held.
core::Result<std::string> read_or_empty(const core::PathPlace& place) {
  auto fd = core::open_place_for_read(place);
  if (!fd) return core::err(std::move(fd).error());
  // Reading as empty lets a missing file pass the blank check and be created, or give a not_found
  // outcome, instead of failing.
  if (!*fd) return std::string();
  struct stat st;
  if (::fstat((*fd)->get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kEditReadLimit)
    return core::err(too_large_text(static_cast<std::uint64_t>(st.st_size)));
  // Asking for one byte more than the limit tells a file of exactly that size from a longer one,
  // even when fstat reported a smaller size.
  auto bytes = core::read_fd_capped((*fd)->get(), kEditReadLimit + 1);
  if (bytes && bytes->size() > kEditReadLimit) return core::err(too_large_text(bytes->size()));
  return bytes;
}

bool holds_only_white_space(const std::string& content) {
  // Lenient decoding changes invalid UTF-8, so a difference here means bytes that are not text;
  // they count as content and are not overwritten.
  if (lossy_utf8(content) != content) return false;
  return core::trim_unicode_white_space(content).empty();
}

// Matches are taken left to right without overlap: "aa" is found in "aaa" at 0 only, and in "aaaa"
// at 0 and 2.
std::vector<std::size_t> occurrences_of(std::string_view content, std::string_view needle) {
  std::vector<std::size_t> out;
  // An empty needle would match without moving `it` forward, and the loop would not end.
  if (needle.empty()) return out;
  std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
  auto it = content.begin();
  while (true) {
    it = std::search(it, content.end(), searcher);
    if (it == content.end()) break;
    out.push_back(static_cast<std::size_t>(it - content.begin()));
    it += static_cast<std::ptrdiff_t>(needle.size());
  }
  return out;
}

}  // namespace

core::Result<TextEditOutcome> apply_text_edit(const TextEditRequest& req) {
  if (has_parent_dir_component(req.path))
    return core::err(core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "path must not contain '..'"));
  // Located once: the folder checked is the one read and written.
  auto place = core::locate_within(req.path, req.workspace_roots, req.allow_outside);
  if (!place) return core::err(std::move(place).error());
  auto read = read_or_empty(*place);
  if (!read) return core::err(std::move(read).error());
  const std::string& content = *read;

  TextEditOutcome o;
  o.bytes = content.size();
  std::string new_content;
  // Tested after the read, so an unreadable path is still an error, and before the creation
  // branch, so two empty strings do not create a file.
  if (req.old_string == req.new_string) {
    o.status = "no_op";
    return o;
  }
  if (req.old_string.empty()) {
    if (!holds_only_white_space(content)) {
      o.status = "would_overwrite";
      return o;
    }
    o.status = "created";
    o.line = 1;
    o.preview = clip_chars(req.new_string, req.preview_chars).text;
    o.bytes = req.new_string.size();
    new_content = req.new_string;
  } else {
    std::string needle = req.old_string, replacement = req.new_string;
    bool aligned = false;
    // Line endings are adapted only when the text spans lines and does not occur as given, so an
    // exact match always wins.
    if (req.old_string.find('\n') != std::string::npos && !find_bytes(content, req.old_string)) {
      // A single "\r\n" anywhere makes the file count as CRLF, and the search text is converted to
      // that form, otherwise to "\n".
      const bool crlf = content.find("\r\n") != std::string::npos;
      std::string n2 = crlf ? lf_to_crlf(req.old_string) : crlf_to_lf(req.old_string);
      if (n2 != req.old_string && find_bytes(content, n2)) {
        // The replacement is converted the same way, so the inserted lines end like those around
        // them.
        replacement = crlf ? lf_to_crlf(req.new_string) : crlf_to_lf(req.new_string);
        needle = std::move(n2);
        aligned = true;
      }
    }
    auto hits = occurrences_of(content, needle);
    if (hits.empty()) {
      o.status = "not_found";
      // The needle changes only when its converted form was found, so here it is still the
      // caller's own text and the diagnosis quotes that.
      o.diagnosis = diagnose_not_found(req.old_string, content);
      return o;
    }
    if (hits.size() > 1 && !req.replace_all) {
      o.status = "ambiguous";
      o.occurrences = hits.size();
      return o;
    }
    const std::size_t used = req.replace_all ? hits.size() : 1;
    new_content.reserve(content.size());
    std::size_t copied = 0;
    for (std::size_t i = 0; i < used; ++i) {
      // Copies the stretch between the previous match and this one, then the replacement. For
      // "aaaa" with "aa" to "b", `copied` goes 0, 2, 4 and the result is "bb".
      new_content.append(content, copied, hits[i] - copied);
      new_content.append(replacement);
      copied = hits[i] + needle.size();
    }
    new_content.append(content, copied, std::string::npos);

    const std::size_t p = hits[0];
    auto [a, b] = context_line_range(content, p, p + needle.size());
    // Everything before the first match is unchanged, so `p` is the same position in both texts.
    // With several replacements the hunk is still built around the first.
    auto [c, d] = context_line_range(new_content, p, p + replacement.size());
    // Each side gets half the limit, rounded down: 7 allows three characters before and three
    // after.
    Clipped before = clip_chars(std::string_view(content).substr(a, b - a), req.keep_chars / 2);
    Clipped after = clip_chars(std::string_view(new_content).substr(c, d - c), req.keep_chars / 2);
    o.status = "ok";
    o.occurrences = hits.size();
    o.replaced = used;
    o.line = 1 + static_cast<std::uint64_t>(std::count(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(a), '\n'));
    o.before = std::move(before.text);
    o.after = std::move(after.text);
    o.truncated = before.cut || after.cut;
    o.preview = clip_chars(new_content, req.preview_chars).text;
    o.bytes = new_content.size();
    o.eol_aligned = aligned;
  }
  // The statuses that change nothing have returned already, so only "created" and "ok" get here. A
  // failed write replaces the outcome with an error.
  if (!req.dry_run) {
    if (auto w = core::write_file_at(*place, new_content); !w) return core::err(std::move(w).error());
  }
  return o;
}

core::json::value text_edit_outcome_json(const TextEditOutcome& o) {
  core::json::object j;
  j["status"] = o.status;
  j["occurrences"] = o.occurrences;
  j["replaced"] = o.replaced;
  j["line"] = o.line;
  j["before"] = o.before;
  j["after"] = o.after;
  j["truncated"] = o.truncated;
  j["preview"] = o.preview;
  j["bytes"] = o.bytes;
  j["eolAligned"] = o.eol_aligned;
  if (o.diagnosis) j["diagnosis"] = *o.diagnosis;
  else j["diagnosis"] = nullptr;
  return j;
}

}  // namespace qv::workspace
