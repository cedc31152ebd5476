/*
 * Reads a file into memory, decodes text marked as UTF-16 and reports matches as whole lines in
 * file order. search_text pulls ranges from RangeFinder, which picks one of three walks by mode
 * and matcher; without a sink it only counts them. With a sink it also hands over the context
 * lines around the ranges, numbered by LineCounter. Text passes through as string views, so the
 * read buffer and the decoding scratch must stay alive and unchanged during the search.
 */
#include "workspace/grep_searcher.h"

#include "core/utf8.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace qv::workspace {

namespace {


// A surrogate pair joins into one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600. Malformed input never fails; each broken unit becomes U+FFFD.
void utf16_to_utf8(std::string_view in, bool big_endian, std::string& out) {
  out.clear();
  // A two-byte unit needs at most three bytes of UTF-8, hence one and a half times the input.
  out.reserve(in.size() + in.size() / 2);
  auto unit = [&](std::size_t i) -> char16_t {
    auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  std::size_t i = 0;
  while (i + 1 < in.size()) {
    char16_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < in.size()) {
        char16_t l = unit(i);
        if (l >= 0xDC00 && l <= 0xDFFF) {
          i += 2;
          qv::core::utf8_append(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (l - 0xDC00));
          continue;
        }
      }
      // Only the unpaired high half is used up here, so the unit after it is still decoded on its
      // own.
      qv::core::utf8_append(out, 0xFFFD);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      qv::core::utf8_append(out, 0xFFFD);
    } else {
      qv::core::utf8_append(out, u);
    }
  }
  if (i < in.size()) qv::core::utf8_append(out, 0xFFFD);  // a lone trailing byte
}

// Walks the matches of one text as ranges of whole lines.
class RangeFinder {
 public:
  RangeFinder(const GrepMatcher& m, std::string_view text, bool multiline)
      : m_(m), t_(text), n_(text.size()), multiline_(multiline) {}

  // Next matching range [start, end) of whole lines (end after the last
  // terminator, or at the end of the text).
  bool next(std::size_t& rs, std::size_t& re) {
    if (multiline_) return next_block(rs, re);
    if (m_.line_by_line()) return next_line_slow(rs, re);
    return next_line(rs, re);
  }

 private:
  std::size_t line_end(std::size_t at) const {  // just past the terminator
    const void* nl = at < n_ ? std::memchr(t_.data() + at, '\n', n_ - at) : nullptr;
    return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - t_.data()) + 1 : n_;
  }
  // `floor` must be the start of a line, because it is the answer when no break lies between it
  // and `at`.
  std::size_t line_start(std::size_t at, std::size_t floor) const {
    std::size_t i = at;
    while (i > floor && t_[i - 1] != '\n') {
      const void* nl = ::memrchr(t_.data() + floor, '\n', i - floor);
      return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - t_.data()) + 1 : floor;
    }
    return i;
  }
  // No line starts at the very end of a text that ends with a terminator.
  bool past_last_line(std::size_t at) const { return at >= n_ && (n_ == 0 || t_[n_ - 1] == '\n'); }
  static std::string_view without_terminator(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
  }

  bool next_line(std::size_t& rs, std::size_t& re) {
    while (pos_ <= n_) {
      std::size_t s, e;
      if (!m_.find(t_, pos_, s, e)) return false;
      if (past_last_line(s)) return false;
      std::size_t ls = line_start(s, pos_);
      std::size_t le = line_end(s);
      // In "a\nb" the pattern "a\sb" matches across the break although neither line holds it. The
      // first line is then tested alone, and on failure the search resumes at the second.
      bool spans_break = e > s && std::memchr(t_.data() + s, '\n', std::min(e, n_) - s) != nullptr;
      if (spans_break && !m_.line_matches(without_terminator(t_.substr(ls, le - ls)))) {
        pos_ = le;
        if (le >= n_) return false;
        continue;
      }
      rs = ls;
      re = le;
      pos_ = le;
      // Without this, a pattern that can match nothing would match again at the end of a text
      // lacking a final "\n" and report its last line twice.
      if (le >= n_) pos_ = n_ + 1;
      return true;
    }
    return false;
  }

  // Each line is tested as a text of its own, so \A and \z refer to that line. An empty text has
  // no lines and gives no range.
  bool next_line_slow(std::size_t& rs, std::size_t& re) {
    while (pos_ < n_) {
      std::size_t ls = pos_, le = line_end(pos_);
      pos_ = le;
      if (m_.line_matches(without_terminator(t_.substr(ls, le - ls)))) {
        rs = ls;
        re = le;
        return true;
      }
    }
    return false;
  }

  // Hits on the same or directly following lines form one block.
  bool next_block(std::size_t& rs, std::size_t& re) {
    // A hit left over from the previous call opens this block; it was found while looking for that
    // block's end.
    if (!pending_) {
      if (!find_hit()) return false;
    }
    std::size_t bs = hit_ls_, be = hit_le_;
    pending_ = false;
    while (find_hit()) {
      // `be` lies just past a terminator, so equality means the very next line. In "a\na\nb\na\n"
      // the hits for "a" cover 0-2, 2-4 and 6-8, giving the blocks 0-4 and 6-8.
      if (hit_ls_ <= be) {
        be = std::max(be, hit_le_);
        pending_ = false;
        continue;
      }
      pending_ = true;
      break;
    }
    rs = bs;
    re = be;
    return true;
  }
  bool find_hit() {
    if (pos_ > n_) return false;
    std::size_t s, e;
    if (!m_.find(t_, pos_, s, e)) {
      pos_ = n_ + 1;
      return false;
    }
    if (past_last_line(s)) {
      pos_ = n_ + 1;
      return false;
    }
    hit_ls_ = line_start(s, 0);
    // The last matched byte decides the last line, so a match ending in "\n" does not pull in the
    // line after it.
    hit_le_ = line_end(e > s ? e - 1 : s);
    // An empty match must still move forward, or the same hit would be found forever.
    pos_ = e > s ? e : s + 1;
    pending_ = true;
    return true;
  }

  const GrepMatcher& m_;
  std::string_view t_;
  std::size_t n_;
  bool multiline_;
  std::size_t pos_ = 0;
  bool pending_ = false;
  std::size_t hit_ls_ = 0, hit_le_ = 0;
};

// Line numbers of increasing offsets.
class LineCounter {
 public:
  explicit LineCounter(std::string_view t) : t_(t) {}
  // Counts only the breaks between the previous offset and this one, so a forward walk scans the
  // text once in total.
  std::uint64_t at(std::size_t off) {
    if (off < off_) {  // backwards: count down
      line_ -= static_cast<std::uint64_t>(std::count(t_.data() + off, t_.data() + off_, '\n'));
    } else {
      line_ += static_cast<std::uint64_t>(std::count(t_.data() + off_, t_.data() + off, '\n'));
    }
    off_ = off;
    return line_;
  }

 private:
  std::string_view t_;
  std::size_t off_ = 0;
  std::uint64_t line_ = 1;
};

}  // namespace

// The result points into `raw` or into `scratch`, so it is valid only while that one is left
// alone. A repeated call with the same scratch overwrites earlier decoded text.
std::string_view decode_bom(std::string_view raw, std::string& scratch) {
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF && static_cast<unsigned char>(raw[1]) == 0xFE) {
    utf16_to_utf8(raw.substr(2), false, scratch);
    return scratch;
  }
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFE && static_cast<unsigned char>(raw[1]) == 0xFF) {
    utf16_to_utf8(raw.substr(2), true, scratch);
    return scratch;
  }
  if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") return raw.substr(3);
  return raw;
}

std::uint64_t search_text(const GrepMatcher& matcher, std::string_view text, const SearcherSettings& settings,
                          SearchSink* sink) {
  RangeFinder finder(matcher, text, settings.multiline);
  std::uint64_t count = 0;
  std::size_t rs, re;
  if (!sink) {
    while (finder.next(rs, re)) {
      ++count;
      if (settings.stop_at_first_match) break;
    }
    return count;
  }

  LineCounter lines(text);
  const std::size_t n = text.size();
  std::size_t printed = 0;          // offset of the first line not yet handed over
  std::uint64_t after_left = 0;     // after-context lines still owed
  auto line_end = [&](std::size_t at) {
    const void* nl = at < n ? std::memchr(text.data() + at, '\n', n - at) : nullptr;
    return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1 : n;
  };
  // Hands over after-context lines from `printed` that lie before `limit`.
  auto flush_after = [&](std::size_t limit) {
    while (after_left > 0 && printed < limit && printed < n) {
      std::size_t le = line_end(printed);
      if (!sink->on_context(lines.at(printed), text.substr(printed, le - printed))) return false;
      printed = le;
      --after_left;
    }
    // Lines still owed are dropped here, because the match at the limit starts a new allowance.
    after_left = 0;
    return true;
  };

  while (finder.next(rs, re)) {
    ++count;
    // The sink refused a context line before seeing this match, so the match is taken off the
    // count again.
    if (!flush_after(rs)) return count - 1;
    // Before-context: up to `before` lines ending at the match, none printed twice.
    std::size_t from = rs;
    // Stopping at `printed` keeps lines from appearing twice. In "m\nx\ny\nm\n" with one line
    // after and two before, "x" goes out as after-context and moves `printed` to 4, so only "y" is
    // left as before-context.
    for (std::uint64_t k = 0; k < settings.before_context && from > printed; ++k) {
      std::size_t i = from - 1;  // the terminator of the previous line
      while (i > printed && text[i - 1] != '\n') --i;
      from = i;
    }
    while (from < rs) {
      std::size_t le = line_end(from);
      if (!sink->on_context(lines.at(from), text.substr(from, le - from))) return count - 1;
      from = le;
    }
    bool go = sink->on_match(lines.at(rs), text.substr(rs, re - rs));
    printed = re;
    after_left = settings.after_context;
    // A match the sink answers with false is still counted. Leaving here also means that stopping
    // at the first match hands over no after-context.
    if (!go || settings.stop_at_first_match) return count;
  }
  flush_after(n);
  return count;
}

// The buffer is kept between files and only grows, so views from data() end with the next call.
// After a read error data() holds just the bytes read so far.
bool FileReader::read_all(int fd, std::size_t size_hint) {
  size_ = 0;
  // The extra byte lets a file of exactly the hinted size reach its end without growing the
  // buffer: the last read still has room to ask for one byte and gets 0.
  std::size_t want = size_hint + 1;
  if (cap_ < want) {
    cap_ = std::max<std::size_t>(want, 64 * 1024);
    buf_ = std::make_unique_for_overwrite<char[]>(cap_);
  }
  for (;;) {
    // Growing must come before the read, since a read of zero bytes returns 0 and would pass for
    // the end of the file.
    if (size_ == cap_) {
      std::size_t ncap = cap_ * 2;
      auto nb = std::make_unique_for_overwrite<char[]>(ncap);
      std::memcpy(nb.get(), buf_.get(), size_);
      buf_ = std::move(nb);
      cap_ = ncap;
    }
    ssize_t r = ::read(fd, buf_.get() + size_, cap_ - size_);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return true;
    size_ += static_cast<std::size_t>(r);
  }
}

}  // namespace qv::workspace
