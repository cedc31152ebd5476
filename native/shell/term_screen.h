// A headless terminal screen: an escape-sequence processor in front of a
// cell grid with the cell model the terminal panel needs (wrap flag, wide
// characters and their spacers, named, indexed and direct colours kept
// apart, dim and hidden), an alternate screen without scrollback, the title
// and the replies to terminal queries.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::shell {

struct TermColor {
  enum class Kind : std::uint8_t { Named, Indexed, Rgb } kind = Kind::Named;
  std::uint32_t value = 256;  // named: 0-15, 256 default fg, 257 default bg; indexed 0-255; rgb 0xRRGGBB
  bool operator==(const TermColor&) const = default;
  static TermColor named(std::uint32_t n) { return {Kind::Named, n}; }
};

inline constexpr TermColor kDefaultFg{TermColor::Kind::Named, 256};
inline constexpr TermColor kDefaultBg{TermColor::Kind::Named, 257};

enum CellFlag : std::uint16_t {
  kBold = 1 << 0,
  kDim = 1 << 1,
  kItalic = 1 << 2,
  kUnderline = 1 << 3,
  kDoubleUnderline = 1 << 4,
  kCurlyUnderline = 1 << 5,
  kDottedUnderline = 1 << 6,
  kDashedUnderline = 1 << 7,
  kInverse = 1 << 8,
  kHidden = 1 << 9,
  kStrikeout = 1 << 10,
  kWrap = 1 << 11,
  kWideSpacer = 1 << 12,
  kLeadingWideSpacer = 1 << 13,
  kWritten = 1 << 14,  // printed by the program, not left by an erase
};
inline constexpr std::uint16_t kStyleFlags = 0x07FF;  // everything but wrap and spacers

struct TermCell {
  char32_t ch = U' ';
  std::u32string zero_width;
  TermColor fg = kDefaultFg;
  TermColor bg = kDefaultBg;
  std::uint16_t flags = 0;
  bool blank() const { return ch == U' ' && zero_width.empty(); }
};

using TermRow = std::vector<TermCell>;

enum class TermEventKind { Title, TitleReset, WriteBack, Bell };
struct TermEvent {
  TermEventKind kind;
  std::string text;
};

// Display width of a code point: 0 for control, combining and other
// zero-width characters, 2 for East Asian wide and full-width ones.
int char_width(char32_t c);

class TermScreen {
 public:
  TermScreen(int cols, int rows, std::size_t scrollback_limit = 10000);

  void feed(std::string_view bytes);
  // Takes the reports queued since the last call.
  std::vector<TermEvent> take_events();
  void resize(int cols, int rows);

  int cols() const { return cols_; }
  int rows() const { return rows_; }
  int cursor_row() const { return cur_row_; }
  int cursor_col() const { return cur_col_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool app_cursor_keys() const { return app_cursor_; }
  bool bracketed_paste() const { return bracketed_paste_; }
  bool alt_screen() const { return alt_active_; }

  const TermRow& row(int line) const { return grid()[static_cast<std::size_t>(line)]; }
  std::deque<TermRow>& scrollback() { return scrollback_; }
  // Empties the scrollback, keeping its rows' memory for new lines.
  void clear_scrollback();

 private:
  using Grid = std::vector<TermRow>;
  Grid& grid() { return alt_active_ ? alt_ : primary_; }
  const Grid& grid() const { return alt_active_ ? alt_ : primary_; }
  TermRow blank_row();
  TermCell blank_cell() const;

  void put_char(char32_t c);
  void line_feed();
  void reverse_index();
  void scroll_up(int top, int bottom, int n);
  void scroll_down(int top, int bottom, int n);
  void erase_cells(int row, int from, int to);
  void set_alt(bool on, bool save_cursor, bool clear);
  void csi_dispatch(char final);
  void sgr();
  void osc_dispatch();
  void esc_dispatch(char c);
  void clamp_cursor();
  void report(std::string text) { events_.push_back({TermEventKind::WriteBack, std::move(text)}); }

  int cols_, rows_;
  std::size_t scrollback_limit_;
  Grid primary_, alt_;
  std::deque<TermRow> scrollback_;
  std::vector<TermRow> spare_;
  bool alt_active_ = false;
  int cur_row_ = 0, cur_col_ = 0;
  bool wrap_pending_ = false;
  int top_ = 0, bottom_ = 0;  // scroll region, inclusive
  TermCell pen_;
  struct Saved {
    int row = 0, col = 0;
    TermCell pen;
    bool wrap_pending = false;
  } saved_, saved_alt_;
  bool cursor_visible_ = true, app_cursor_ = false, bracketed_paste_ = false, autowrap_ = true, origin_ = false;
  std::vector<bool> tabs_;

  // Parser.
  enum class State { Ground, Escape, EscapeIntermediate, Csi, Osc, OscEscape, String, StringEscape } state_ = State::Ground;
  std::vector<int> params_;
  std::vector<bool> sub_;  // param i was introduced by ':'
  std::string intermediates_;
  char private_ = 0;
  bool param_started_ = false;
  std::string osc_;
  std::string utf8_;  // pending bytes of a character
  std::size_t utf8_need_ = 0;
  char32_t last_printed_ = 0;
  std::vector<TermEvent> events_;
};

// Row texts and colour codes for the transcript and the attach redraw.
std::string row_plain_text(const TermRow& row);
std::string row_styled_text(const TermRow& row);
std::string sgr_color_code(const TermColor& c, bool foreground);
std::size_t terminal_rows_for_text(std::string_view text, std::size_t cols);

}  // namespace qv::shell
