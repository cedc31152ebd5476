#include "shell/term_screen.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>

#include "core/utf8.h"

namespace qv::shell {

int char_width(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if (c < 0x300) return 1;
  auto cat = u_charType(static_cast<UChar32>(c));
  if (cat == U_NON_SPACING_MARK || cat == U_ENCLOSING_MARK || cat == U_FORMAT_CHAR) return 0;
  if (c == 0x200B || (c >= 0x1160 && c <= 0x11FF)) return 0;
  auto eaw = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
  if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return 2;
  return 1;
}

TermScreen::TermScreen(int cols, int rows, std::size_t scrollback_limit)
    : cols_(std::max(cols, 1)), rows_(std::max(rows, 1)), scrollback_limit_(scrollback_limit) {
  primary_.assign(static_cast<std::size_t>(rows_), blank_row());
  alt_ = primary_;
  bottom_ = rows_ - 1;
  tabs_.assign(static_cast<std::size_t>(cols_), false);
  for (int i = 8; i < cols_; i += 8) tabs_[static_cast<std::size_t>(i)] = true;
}

TermCell TermScreen::blank_cell() const {
  TermCell c;
  c.bg = pen_.bg;  // erased cells take the current background, as in xterm
  return c;
}

TermRow TermScreen::blank_row() {
  if (spare_.empty()) return TermRow(static_cast<std::size_t>(cols_), blank_cell());
  TermRow r = std::move(spare_.back());
  spare_.pop_back();
  r.assign(static_cast<std::size_t>(cols_), blank_cell());
  return r;
}

void TermScreen::clear_scrollback() {
  for (auto& r : scrollback_) {
    if (spare_.size() < 64) spare_.push_back(std::move(r));
  }
  scrollback_.clear();
}

std::vector<TermEvent> TermScreen::take_events() { return std::exchange(events_, {}); }

void TermScreen::clamp_cursor() {
  cur_row_ = std::clamp(cur_row_, 0, rows_ - 1);
  cur_col_ = std::clamp(cur_col_, 0, cols_ - 1);
}

void TermScreen::scroll_up(int top, int bottom, int n) {
  auto& g = grid();
  n = std::min(n, bottom - top + 1);
  for (int i = 0; i < n; ++i) {
    if (top == 0 && !alt_active_ && scrollback_limit_ > 0) {
      scrollback_.push_back(std::move(g[static_cast<std::size_t>(top)]));
      if (scrollback_.size() > scrollback_limit_) scrollback_.pop_front();
    }
    g.erase(g.begin() + top);
    g.insert(g.begin() + bottom, blank_row());
  }
}

void TermScreen::scroll_down(int top, int bottom, int n) {
  auto& g = grid();
  n = std::min(n, bottom - top + 1);
  for (int i = 0; i < n; ++i) {
    g.erase(g.begin() + bottom);
    g.insert(g.begin() + top, blank_row());
  }
}

void TermScreen::line_feed() {
  if (cur_row_ == bottom_) {
    scroll_up(top_, bottom_, 1);
  } else if (cur_row_ < rows_ - 1) {
    ++cur_row_;
  }
}

void TermScreen::reverse_index() {
  if (cur_row_ == top_) {
    scroll_down(top_, bottom_, 1);
  } else if (cur_row_ > 0) {
    --cur_row_;
  }
}

void TermScreen::erase_cells(int row, int from, int to) {
  auto& r = grid()[static_cast<std::size_t>(row)];
  from = std::max(from, 0);
  to = std::min(to, cols_);
  for (int c = from; c < to; ++c) r[static_cast<std::size_t>(c)] = blank_cell();
}

void TermScreen::put_char(char32_t ch) {
  int w = char_width(ch);
  auto& g = grid();
  if (w == 0) {
    // A zero-width character joins the character before the cursor.
    int col = wrap_pending_ ? cur_col_ : cur_col_ - 1;
    if (col < 0) return;
    auto* cell = &g[static_cast<std::size_t>(cur_row_)][static_cast<std::size_t>(col)];
    if ((cell->flags & kWideSpacer) && col > 0) cell = &g[static_cast<std::size_t>(cur_row_)][static_cast<std::size_t>(col - 1)];
    cell->zero_width.push_back(ch);
    return;
  }
  if (wrap_pending_ && autowrap_) {
    g[static_cast<std::size_t>(cur_row_)][static_cast<std::size_t>(cols_ - 1)].flags |= kWrap;
    cur_col_ = 0;
    line_feed();
    wrap_pending_ = false;
  }
  if (w == 2 && cur_col_ == cols_ - 1) {
    if (cols_ < 2) return;
    if (!autowrap_) return;
    auto& last = grid()[static_cast<std::size_t>(cur_row_)][static_cast<std::size_t>(cols_ - 1)];
    last = blank_cell();
    last.flags = kLeadingWideSpacer | kWrap;
    cur_col_ = 0;
    line_feed();
  }
  auto& row = grid()[static_cast<std::size_t>(cur_row_)];
  auto clear_wide_at = [&](int c) {
    auto& cell = row[static_cast<std::size_t>(c)];
    if ((cell.flags & kWideSpacer) && c > 0) row[static_cast<std::size_t>(c - 1)] = blank_cell();
    if (c + 1 < cols_ && (row[static_cast<std::size_t>(c + 1)].flags & kWideSpacer) && char_width(cell.ch) == 2)
      row[static_cast<std::size_t>(c + 1)] = blank_cell();
  };
  auto& target = row[static_cast<std::size_t>(cur_col_)];
  if ((target.flags & kWideSpacer) || w == 2 ||
      (cur_col_ + 1 < cols_ && (row[static_cast<std::size_t>(cur_col_ + 1)].flags & kWideSpacer))) {
    clear_wide_at(cur_col_);
    if (w == 2) clear_wide_at(cur_col_ + 1);
  }
  // Fields are set in place: this is the hot path of every printed byte.
  target.ch = ch;
  if (!target.zero_width.empty()) target.zero_width.clear();
  target.fg = pen_.fg;
  target.bg = pen_.bg;
  target.flags = static_cast<std::uint16_t>((pen_.flags & kStyleFlags) | kWritten);
  if (w == 2) {
    TermCell spacer;
    spacer.fg = pen_.fg;
    spacer.bg = pen_.bg;
    spacer.flags = static_cast<std::uint16_t>((pen_.flags & kStyleFlags) | kWideSpacer);
    row[static_cast<std::size_t>(cur_col_ + 1)] = spacer;
  }
  last_printed_ = ch;
  if (cur_col_ + w >= cols_) {
    cur_col_ = cols_ - 1;
    wrap_pending_ = true;
  } else {
    cur_col_ += w;
  }
}

void TermScreen::set_alt(bool on, bool save_cursor, bool clear) {
  if (on == alt_active_) return;
  if (on) {
    if (save_cursor) saved_alt_ = Saved{cur_row_, cur_col_, pen_, wrap_pending_};
    alt_active_ = true;
    if (clear) {
      for (auto& r : alt_) r = blank_row();
    }
  } else {
    alt_active_ = false;
    if (save_cursor) {
      cur_row_ = saved_alt_.row;
      cur_col_ = saved_alt_.col;
      pen_ = saved_alt_.pen;
      wrap_pending_ = saved_alt_.wrap_pending;
    }
  }
  clamp_cursor();
}

void TermScreen::resize(int cols, int rows) {
  cols = std::max(cols, 1);
  rows = std::max(rows, 1);
  if (cols == cols_ && rows == rows_) return;
  auto fit_cols = [&](TermRow& r) {
    TermCell blank;
    r.resize(static_cast<std::size_t>(cols), blank);
  };
  for (auto* g : {&primary_, &alt_}) {
    for (auto& r : *g) fit_cols(r);
  }
  for (auto& r : scrollback_) fit_cols(r);
  cols_ = cols;
  if (rows < rows_) {
    // Keep the cursor on screen: rows above it scroll away first.
    int excess = rows_ - rows;
    int above = std::min(excess, std::max(0, cur_row_ - (rows - 1)));
    for (int i = 0; i < above; ++i) {
      scrollback_.push_back(std::move(primary_.front()));
      primary_.erase(primary_.begin());
      alt_.erase(alt_.begin());
    }
    if (!alt_active_) cur_row_ -= above;
    primary_.resize(static_cast<std::size_t>(rows));
    alt_.resize(static_cast<std::size_t>(rows));
  } else {
    TermRow blank(static_cast<std::size_t>(cols), TermCell{});
    primary_.resize(static_cast<std::size_t>(rows), blank);
    alt_.resize(static_cast<std::size_t>(rows), blank);
  }
  rows_ = rows;
  top_ = 0;
  bottom_ = rows_ - 1;
  tabs_.assign(static_cast<std::size_t>(cols_), false);
  for (int i = 8; i < cols_; i += 8) tabs_[static_cast<std::size_t>(i)] = true;
  wrap_pending_ = false;
  clamp_cursor();
}

void TermScreen::feed(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (state_ == State::Ground && !utf8_need_ && b >= 0x20 && b < 0x7F) {
      put_char(b);
      continue;
    }
    // Multi-byte characters, only in the ground state and in strings.
    if (utf8_need_) {
      if ((b & 0xC0) == 0x80) {
        utf8_ += static_cast<char>(b);
        if (--utf8_need_ == 0) {
          auto cps = qv::core::utf8_decode_lossy(utf8_);
          utf8_.clear();
          for (char32_t c : cps) {
            if (state_ == State::Ground) put_char(c);
          }
        }
        continue;
      }
      utf8_.clear();
      utf8_need_ = 0;
      if (state_ == State::Ground) put_char(0xFFFD);
    }
    if (state_ == State::Osc || state_ == State::String) {
      if (b == 0x07 && state_ == State::Osc) {
        osc_dispatch();
        state_ = State::Ground;
      } else if (b == 0x1B) {
        state_ = state_ == State::Osc ? State::OscEscape : State::StringEscape;
      } else if (state_ == State::Osc) {
        osc_ += static_cast<char>(b);
      }
      continue;
    }
    if (state_ == State::OscEscape || state_ == State::StringEscape) {
      if (state_ == State::OscEscape) osc_dispatch();
      state_ = State::Ground;
      if (b == '\\') continue;
      // Anything else starts a new escape sequence.
      state_ = State::Escape;
      if (b != 0x1B) --i;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      switch (b) {
        case 0x07: events_.push_back({TermEventKind::Bell, ""}); break;
        case 0x08:
          if (wrap_pending_) {
            wrap_pending_ = false;
          } else if (cur_col_ > 0) {
            --cur_col_;
          }
          break;
        case 0x09: {
          int c = cur_col_ + 1;
          while (c < cols_ - 1 && !tabs_[static_cast<std::size_t>(c)]) ++c;
          cur_col_ = std::min(c, cols_ - 1);
          wrap_pending_ = false;
          break;
        }
        case 0x0A:
        case 0x0B:
        case 0x0C:
          line_feed();
          wrap_pending_ = false;
          break;
        case 0x0D:
          cur_col_ = 0;
          wrap_pending_ = false;
          break;
        case 0x18:
        case 0x1A: state_ = State::Ground; break;
        case 0x1B:
          state_ = State::Escape;
          intermediates_.clear();
          break;
        default: break;
      }
      continue;
    }
    switch (state_) {
      case State::Ground:
        if (b < 0x80) {
          put_char(b);
        } else if (b >= 0xC2 && b <= 0xF4) {
          utf8_ = static_cast<char>(b);
          utf8_need_ = qv::core::utf8_sequence_length(static_cast<char>(b)) - 1;
        } else {
          put_char(0xFFFD);
        }
        break;
      case State::Escape:
        if (b == '[') {
          state_ = State::Csi;
          params_.clear();
          sub_.clear();
          private_ = 0;
          intermediates_.clear();
          param_started_ = false;
        } else if (b == ']') {
          state_ = State::Osc;
          osc_.clear();
        } else if (b == 'P' || b == 'X' || b == '^' || b == '_') {
          state_ = State::String;
        } else if (b >= 0x20 && b <= 0x2F) {
          intermediates_ += static_cast<char>(b);
          state_ = State::EscapeIntermediate;
        } else {
          state_ = State::Ground;
          esc_dispatch(static_cast<char>(b));
        }
        break;
      case State::EscapeIntermediate:
        if (b >= 0x20 && b <= 0x2F) {
          intermediates_ += static_cast<char>(b);
        } else {
          state_ = State::Ground;  // charset designations and the like
        }
        break;
      case State::Csi:
        if (b >= '0' && b <= '9') {
          if (!param_started_) {
            params_.push_back(0);
            sub_.push_back(false);
            param_started_ = true;
          }
          int& p = params_.back();
          if (p < 100000) p = p * 10 + (b - '0');
        } else if (b == ';' || b == ':') {
          if (!param_started_) {
            params_.push_back(0);
            sub_.push_back(false);
          }
          params_.push_back(0);
          sub_.push_back(b == ':');
          param_started_ = true;
        } else if (b >= 0x3C && b <= 0x3F) {
          private_ = static_cast<char>(b);
        } else if (b >= 0x20 && b <= 0x2F) {
          intermediates_ += static_cast<char>(b);
        } else if (b >= 0x40 && b <= 0x7E) {
          state_ = State::Ground;
          csi_dispatch(static_cast<char>(b));
        } else {
          state_ = State::Ground;
        }
        break;
      default: state_ = State::Ground; break;
    }
  }
}

void TermScreen::esc_dispatch(char c) {
  switch (c) {
    case '7': saved_ = Saved{cur_row_, cur_col_, pen_, wrap_pending_}; break;
    case '8':
      cur_row_ = saved_.row;
      cur_col_ = saved_.col;
      pen_ = saved_.pen;
      wrap_pending_ = saved_.wrap_pending;
      clamp_cursor();
      break;
    case 'D':
      line_feed();
      wrap_pending_ = false;
      break;
    case 'E':
      cur_col_ = 0;
      line_feed();
      wrap_pending_ = false;
      break;
    case 'M':
      reverse_index();
      wrap_pending_ = false;
      break;
    case 'c': {
      TermScreen fresh(cols_, rows_, scrollback_limit_);
      fresh.scrollback_ = std::move(scrollback_);
      fresh.events_ = std::move(events_);
      *this = std::move(fresh);
      break;
    }
    default: break;
  }
}

void TermScreen::osc_dispatch() {
  auto semi = osc_.find(';');
  std::string code = osc_.substr(0, semi);
  if (code != "0" && code != "2") return;
  std::string text = semi == std::string::npos ? "" : osc_.substr(semi + 1);
  if (text.empty()) {
    events_.push_back({TermEventKind::TitleReset, ""});
  } else {
    events_.push_back({TermEventKind::Title, qv::core::utf8_sanitize(text)});
  }
}

void TermScreen::csi_dispatch(char final) {
  auto param = [&](std::size_t i, int def) {
    return i < params_.size() && params_[i] != 0 ? params_[i] : def;
  };
  if (!intermediates_.empty()) return;
  if (private_ == '?') {
    if (final != 'h' && final != 'l') return;
    bool on = final == 'h';
    for (int p : params_) {
      switch (p) {
        case 1: app_cursor_ = on; break;
        case 6:
          origin_ = on;
          cur_row_ = on ? top_ : 0;
          cur_col_ = 0;
          break;
        case 7: autowrap_ = on; break;
        case 25: cursor_visible_ = on; break;
        case 47: set_alt(on, false, false); break;
        case 1047: set_alt(on, false, on); break;
        case 1048:
          if (on) {
            saved_ = Saved{cur_row_, cur_col_, pen_, wrap_pending_};
          } else {
            cur_row_ = saved_.row;
            cur_col_ = saved_.col;
            clamp_cursor();
          }
          break;
        case 1049: set_alt(on, true, true); break;
        case 2004: bracketed_paste_ = on; break;
        default: break;
      }
    }
    return;
  }
  if (private_ == '>') {
    if (final == 'c') report("\x1b[>0;10;1c");
    return;
  }
  if (private_) return;
  auto& g = grid();
  switch (final) {
    case 'A': cur_row_ = std::max(cur_row_ - param(0, 1), cur_row_ >= top_ ? top_ : 0); break;
    case 'B':
    case 'e': cur_row_ = std::min(cur_row_ + param(0, 1), cur_row_ <= bottom_ ? bottom_ : rows_ - 1); break;
    case 'C':
    case 'a': cur_col_ = std::min(cur_col_ + param(0, 1), cols_ - 1); break;
    case 'D': cur_col_ = std::max(cur_col_ - param(0, 1), 0); break;
    case 'E':
      cur_row_ = std::min(cur_row_ + param(0, 1), bottom_);
      cur_col_ = 0;
      break;
    case 'F':
      cur_row_ = std::max(cur_row_ - param(0, 1), top_);
      cur_col_ = 0;
      break;
    case 'G':
    case '`': cur_col_ = std::clamp(param(0, 1) - 1, 0, cols_ - 1); break;
    case 'd': cur_row_ = std::clamp(param(0, 1) - 1 + (origin_ ? top_ : 0), 0, rows_ - 1); break;
    case 'H':
    case 'f':
      cur_row_ = std::clamp(param(0, 1) - 1 + (origin_ ? top_ : 0), 0, rows_ - 1);
      cur_col_ = std::clamp(param(1, 1) - 1, 0, cols_ - 1);
      break;
    case 'J': {
      int mode = params_.empty() ? 0 : params_[0];
      if (mode == 0) {
        erase_cells(cur_row_, cur_col_, cols_);
        for (int r = cur_row_ + 1; r < rows_; ++r) g[static_cast<std::size_t>(r)] = blank_row();
      } else if (mode == 1) {
        for (int r = 0; r < cur_row_; ++r) g[static_cast<std::size_t>(r)] = blank_row();
        erase_cells(cur_row_, 0, cur_col_ + 1);
      } else if (mode == 2) {
        for (auto& r : g) r = blank_row();
      } else if (mode == 3) {
        scrollback_.clear();
      }
      break;
    }
    case 'K': {
      int mode = params_.empty() ? 0 : params_[0];
      if (mode == 0) erase_cells(cur_row_, cur_col_, cols_);
      if (mode == 1) erase_cells(cur_row_, 0, cur_col_ + 1);
      if (mode == 2) erase_cells(cur_row_, 0, cols_);
      if (mode != 1) g[static_cast<std::size_t>(cur_row_)][static_cast<std::size_t>(cols_ - 1)].flags &= ~kWrap;
      break;
    }
    case 'X': erase_cells(cur_row_, cur_col_, cur_col_ + param(0, 1)); break;
    case 'L':
      if (cur_row_ >= top_ && cur_row_ <= bottom_) scroll_down(cur_row_, bottom_, param(0, 1));
      break;
    case 'M':
      if (cur_row_ >= top_ && cur_row_ <= bottom_) {
        // Deleted lines never go to the scrollback.
        auto& gg = grid();
        int n = std::min(param(0, 1), bottom_ - cur_row_ + 1);
        for (int i = 0; i < n; ++i) {
          gg.erase(gg.begin() + cur_row_);
          gg.insert(gg.begin() + bottom_, blank_row());
        }
      }
      break;
    case 'P': {
      auto& r = g[static_cast<std::size_t>(cur_row_)];
      int n = std::min(param(0, 1), cols_ - cur_col_);
      r.erase(r.begin() + cur_col_, r.begin() + cur_col_ + n);
      r.insert(r.end(), static_cast<std::size_t>(n), blank_cell());
      break;
    }
    case '@': {
      auto& r = g[static_cast<std::size_t>(cur_row_)];
      int n = std::min(param(0, 1), cols_ - cur_col_);
      r.insert(r.begin() + cur_col_, static_cast<std::size_t>(n), blank_cell());
      r.resize(static_cast<std::size_t>(cols_));
      break;
    }
    case 'S': scroll_up(top_, bottom_, param(0, 1)); break;
    case 'T': scroll_down(top_, bottom_, param(0, 1)); break;
    case 'b':
      if (last_printed_) {
        for (int i = 0; i < param(0, 1); ++i) put_char(last_printed_);
      }
      return;
    case 'm': sgr(); return;
    case 'r': {
      int t = param(0, 1) - 1, b = param(1, rows_) - 1;
      if (t < b && b < rows_) {
        top_ = t;
        bottom_ = b;
        cur_row_ = origin_ ? top_ : 0;
        cur_col_ = 0;
      }
      break;
    }
    case 's': saved_ = Saved{cur_row_, cur_col_, pen_, wrap_pending_}; break;
    case 'u':
      cur_row_ = saved_.row;
      cur_col_ = saved_.col;
      clamp_cursor();
      break;
    case 'n':
      if (param(0, 0) == 5) report("\x1b[0n");
      if (param(0, 0) == 6) {
        report("\x1b[" + std::to_string(cur_row_ + 1) + ";" + std::to_string(cur_col_ + 1) + "R");
      }
      return;
    case 'c':
      if (param(0, 0) == 0) report("\x1b[?1;2c");
      return;
    case 'g':
      if (param(0, 0) == 0) tabs_[static_cast<std::size_t>(cur_col_)] = false;
      if (param(0, 0) == 3) std::fill(tabs_.begin(), tabs_.end(), false);
      return;
    default: return;
  }
  wrap_pending_ = false;
  clamp_cursor();
}

void TermScreen::sgr() {
  if (params_.empty()) params_.push_back(0), sub_.push_back(false);
  auto colour = [&](std::size_t& i) -> std::optional<TermColor> {
    // 38;5;n / 38;2;r;g;b and their colon forms (38:2::r:g:b).
    if (i + 1 >= params_.size()) return std::nullopt;
    int kind = params_[i + 1];
    if (kind == 5 && i + 2 < params_.size()) {
      TermColor c{TermColor::Kind::Indexed, static_cast<std::uint32_t>(std::clamp(params_[i + 2], 0, 255))};
      i += 2;
      return c;
    }
    if (kind == 2) {
      std::size_t at = i + 2;
      // The colon form may carry a colour-space id before r, g, b.
      std::size_t remaining_subs = 0;
      for (std::size_t k = i + 2; k < params_.size() && sub_[k]; ++k) ++remaining_subs;
      if (sub_.size() > i + 1 && sub_[i + 1] && remaining_subs >= 4) ++at;
      if (at + 2 >= params_.size()) return std::nullopt;
      auto ch = [&](std::size_t k) { return static_cast<std::uint32_t>(std::clamp(params_[k], 0, 255)); };
      TermColor c{TermColor::Kind::Rgb, (ch(at) << 16) | (ch(at + 1) << 8) | ch(at + 2)};
      i = at + 2;
      return c;
    }
    return std::nullopt;
  };
  constexpr std::uint16_t kUnderlines = kUnderline | kDoubleUnderline | kCurlyUnderline | kDottedUnderline | kDashedUnderline;
  for (std::size_t i = 0; i < params_.size(); ++i) {
    int p = params_[i];
    if (sub_[i]) continue;  // stray sub-parameters
    switch (p) {
      case 0:
        pen_.fg = kDefaultFg;
        pen_.bg = kDefaultBg;
        pen_.flags = 0;
        break;
      case 1: pen_.flags |= kBold; break;
      case 2: pen_.flags |= kDim; break;
      case 3: pen_.flags |= kItalic; break;
      case 4: {
        int style = (i + 1 < params_.size() && sub_[i + 1]) ? params_[++i] : 1;
        pen_.flags &= ~kUnderlines;
        static constexpr std::uint16_t kStyles[] = {0, kUnderline, kDoubleUnderline, kCurlyUnderline, kDottedUnderline,
                                                    kDashedUnderline};
        if (style >= 0 && style <= 5) pen_.flags |= kStyles[style];
        break;
      }
      case 7: pen_.flags |= kInverse; break;
      case 8: pen_.flags |= kHidden; break;
      case 9: pen_.flags |= kStrikeout; break;
      case 21:
        pen_.flags &= ~kUnderlines;
        pen_.flags |= kDoubleUnderline;
        break;
      case 22: pen_.flags &= ~(kBold | kDim); break;
      case 23: pen_.flags &= ~kItalic; break;
      case 24: pen_.flags &= ~kUnderlines; break;
      case 27: pen_.flags &= ~kInverse; break;
      case 28: pen_.flags &= ~kHidden; break;
      case 29: pen_.flags &= ~kStrikeout; break;
      case 38:
        if (auto c = colour(i)) pen_.fg = *c;
        break;
      case 39: pen_.fg = kDefaultFg; break;
      case 48:
        if (auto c = colour(i)) pen_.bg = *c;
        break;
      case 49: pen_.bg = kDefaultBg; break;
      default:
        if (p >= 30 && p <= 37) pen_.fg = TermColor::named(static_cast<std::uint32_t>(p - 30));
        else if (p >= 40 && p <= 47) pen_.bg = TermColor::named(static_cast<std::uint32_t>(p - 40));
        else if (p >= 90 && p <= 97) pen_.fg = TermColor::named(static_cast<std::uint32_t>(p - 90 + 8));
        else if (p >= 100 && p <= 107) pen_.bg = TermColor::named(static_cast<std::uint32_t>(p - 100 + 8));
        break;
    }
  }
}

namespace {

std::size_t line_length(const TermRow& row) {
  if (row.empty()) return 0;
  if (row.back().flags & kWrap) return row.size();
  std::size_t n = row.size();
  while (n > 0 && row[n - 1].blank()) --n;
  return n;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

}  // namespace

std::string row_plain_text(const TermRow& row) {
  std::string out;
  std::size_t n = line_length(row);
  out.reserve(n);
  std::size_t keep = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = row[i];
    if (c.flags & (kWideSpacer | kLeadingWideSpacer)) continue;
    if (c.ch < 0x80) {
      out.push_back(static_cast<char>(c.ch));
    } else {
      qv::core::utf8_append(out, c.ch);
    }
    bool space = c.ch < 0x80 ? (c.ch == ' ' || (c.ch >= 0x09 && c.ch <= 0x0D)) : is_white_space(c.ch);
    for (char32_t z : c.zero_width) {
      qv::core::utf8_append(out, z);
      space = space && is_white_space(z);
    }
    if (!space) keep = out.size();
  }
  out.resize(keep);
  return out;
}

std::string sgr_color_code(const TermColor& c, bool fg) {
  switch (c.kind) {
    case TermColor::Kind::Rgb:
      return std::string(fg ? "38;2;" : "48;2;") + std::to_string((c.value >> 16) & 0xFF) + ";" +
             std::to_string((c.value >> 8) & 0xFF) + ";" + std::to_string(c.value & 0xFF);
    case TermColor::Kind::Indexed: return std::string(fg ? "38;5;" : "48;5;") + std::to_string(c.value);
    case TermColor::Kind::Named:
      if (c.value <= 7) return std::to_string((fg ? 30 : 40) + c.value);
      if (c.value <= 15) return std::to_string((fg ? 90 : 100) + c.value - 8);
      if (c.value >= 259 && c.value <= 266) return "2;" + std::to_string((fg ? 30 : 40) + c.value - 259);
      if (c.value == 256) return fg ? "" : "49";
      if (c.value == 257) return fg ? "39" : "";
      return fg ? "39" : "49";
  }
  return "";
}

std::string row_styled_text(const TermRow& row) {
  std::string out;
  std::size_t keep = 0;
  std::size_t n = line_length(row);
  const TermCell* prev = nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = row[i];
    if (c.flags & (kWideSpacer | kLeadingWideSpacer)) continue;
    if (!prev || !(prev->fg == c.fg) || !(prev->bg == c.bg) ||
        (prev->flags & kStyleFlags) != (c.flags & kStyleFlags)) {
      std::string codes = "0";
      if (c.flags & kBold) codes += ";1";
      if (c.flags & kDim) codes += ";2";
      if (c.flags & kItalic) codes += ";3";
      if (c.flags & kUnderline) codes += ";4";
      if (c.flags & kInverse) codes += ";7";
      if (c.flags & kHidden) codes += ";8";
      if (c.flags & kStrikeout) codes += ";9";
      if (auto f = sgr_color_code(c.fg, true); !f.empty()) codes += ";" + f;
      if (auto b = sgr_color_code(c.bg, false); !b.empty()) codes += ";" + b;
      out += "\x1b[" + codes + "m";
      prev = &c;
    }
    if (c.ch < 0x80) {
      out.push_back(static_cast<char>(c.ch));
    } else {
      qv::core::utf8_append(out, c.ch);
    }
    for (char32_t z : c.zero_width) qv::core::utf8_append(out, z);
    if (c.ch != U' ' || !(c.bg == kDefaultBg)) keep = out.size();
  }
  out.resize(keep);
  return out;
}

std::size_t terminal_rows_for_text(std::string_view text, std::size_t cols) {
  std::size_t c = cols == 0 ? 1 : cols, column = 0, rows = 1;
  auto cps = qv::core::utf8_decode_lossy(text);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t ch = cps[i];
    if (ch == 0x09) {
      column = std::min(c - 1, (column / 8 + 1) * 8);
      continue;
    }
    if (ch == 0x1B) {
      if (i + 1 < cps.size() && cps[i + 1] == U'[') {
        i += 2;
        while (i < cps.size() && !(cps[i] >= 0x40 && cps[i] <= 0x7E)) ++i;
      } else {
        ++i;
      }
      continue;
    }
    std::size_t w = static_cast<std::size_t>(char_width(ch));
    if (w == 0) continue;
    if (column + w > c) {
      ++rows;
      column = w;
    } else {
      column += w;
    }
  }
  return rows;
}

}  // namespace qv::shell
