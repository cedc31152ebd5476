#include "shell/risk_lex.h"

#include <algorithm>
#include <initializer_list>

namespace qv::shell {
namespace {

constexpr auto npos = std::string_view::npos;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool one_of(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::size_t skip_backtick(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    if (s[i] == '\\') {
      i += 2;
    } else if (s[i] == '`') {
      return i + 1;
    } else {
      ++i;
    }
  }
  return s.size();
}

// Quotes and substitutions nest; past this depth the rest of the text is
// taken as one unterminated body, so hostile nesting cannot exhaust the stack.
constexpr int kMaxDepth = 16;

std::size_t find_close(std::string_view s, std::size_t from, int depth = 0);

// Past the closing quote of a double-quoted run that starts at `i`.
std::size_t skip_dquote(std::string_view s, std::size_t i, int depth) {
  while (i < s.size()) {
    char c = s[i];
    if (c == '\\') {
      i += 2;
    } else if (c == '"') {
      return i + 1;
    } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '(') {
      auto close = find_close(s, i + 2, depth + 1);
      i = close == npos ? s.size() : close + 1;
    } else if (c == '`') {
      i = skip_backtick(s, i + 1);
    } else {
      ++i;
    }
  }
  return s.size();
}

bool starts_word(std::string_view s, std::size_t i, std::size_t from) {
  if (i == from) return true;
  char p = s[i - 1];
  return is_blank(p) || p == '\n' || p == ';' || p == '|' || p == '&' || p == '(';
}

// The ")" that closes a "(" opened just before `from`, honouring quotes,
// nesting and comments; npos when the text ends first.
std::size_t find_close(std::string_view s, std::size_t from, int nesting) {
  if (nesting > kMaxDepth) return npos;
  std::size_t depth = 1, i = from;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\\') {
      i += 2;
    } else if (c == '\'') {
      auto end = s.find('\'', i + 1);
      i = end == npos ? s.size() : end + 1;
    } else if (c == '"') {
      i = skip_dquote(s, i + 1, nesting + 1);
    } else if (c == '`') {
      i = skip_backtick(s, i + 1);
    } else if (c == '#' && starts_word(s, i, from)) {
      auto nl = s.find('\n', i);
      i = nl == npos ? s.size() : nl;
    } else {
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return i;
      ++i;
    }
  }
  return npos;
}

std::string backtick_body(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == '\\' || raw[i + 1] == '`' || raw[i + 1] == '$')) ++i;
    out += raw[i];
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Lexer {
 public:
  explicit Lexer(std::string_view s, int depth = 0) : s_(s), depth_(depth) {}

  LexedLine run() {
    while (i_ < s_.size()) step();
    finish_command();
    return std::move(out_);
  }

 private:
  void step() {
    char c = s_[i_];
    if (c == '\\') {
      if (i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
        i_ += 2;
        return;
      }
      begin_word();
      word_.quoted = true;
      if (i_ + 1 < s_.size()) word_.text += s_[i_ + 1];
      i_ += 2;
    } else if (c == '\'') {
      begin_word();
      word_.quoted = true;
      auto end = s_.find('\'', i_ + 1);
      word_.text.append(s_.substr(i_ + 1, end == npos ? npos : end - i_ - 1));
      i_ = end == npos ? s_.size() : end + 1;
    } else if (c == '"' || (c == '$' && peek(1) == '"')) {
      begin_word();
      word_.quoted = true;
      double_quoted(c == '$' ? i_ + 2 : i_ + 1);
    } else if (c == '$' && peek(1) == '\'') {
      begin_word();
      word_.quoted = true;
      ansi_c(i_ + 2);
    } else if (c == '$' && peek(1) == '(') {
      begin_word();
      dollar_paren(i_);
    } else if (c == '`') {
      begin_word();
      backtick(i_);
    } else if ((c == '<' || c == '>') && peek(1) == '(') {
      bool at_start = !in_word_;
      begin_word();
      if (at_start) word_.process_substitution = true;
      auto close = find_close(s_, i_ + 2);
      auto end = close == npos ? s_.size() : close;
      out_.substitutions.push_back({std::string(s_.substr(i_ + 2, end - i_ - 2)), c});
      word_.text.append(s_.substr(i_, end + 1 - i_));
      word_.expands = word_.substitutes = true;
      i_ = close == npos ? s_.size() : close + 1;
    } else if (c == '$') {
      begin_word();
      word_.expands = true;
      word_.text += c;
      ++i_;
    } else if (c == '#' && !in_word_) {
      auto nl = s_.find('\n', i_);
      i_ = nl == npos ? s_.size() : nl;
    } else if (is_blank(c)) {
      finish_word();
      ++i_;
    } else if (c == '\n') {
      finish_word();
      if (!expecting_target_) separate(false);
      ++i_;
      read_here_documents();
    } else if (c == '<' || c == '>' || (c == '&' && peek(1) == '>')) {
      redirect();
    } else if (c == '|' || c == '&' || c == ';' || c == '(' || c == ')') {
      finish_word();
      bool pipe = c == '|' && peek(1) != '|';
      std::size_t len = 1;
      if ((c == '|' || c == '&' || c == ';') && (peek(1) == c || (c == '|' && peek(1) == '&') || (c == ';' && peek(1) == '&')))
        len = 2;
      if (c == ';' && peek(1) == ';' && peek(2) == '&') len = 3;
      separate(pipe);
      i_ += len;
    } else {
      begin_word();
      word_.text += c;
      ++i_;
    }
  }

  char peek(std::size_t k) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }

  void begin_word() {
    if (in_word_) return;
    in_word_ = true;
    word_start_ = i_;
  }

  void double_quoted(std::size_t i) {
    while (i < s_.size()) {
      char c = s_[i];
      if (c == '"') {
        i_ = i + 1;
        return;
      }
      if (c == '\\' && i + 1 < s_.size()) {
        char n = s_[i + 1];
        if (n == '\n') {
          i += 2;
          continue;
        }
        if (n != '$' && n != '`' && n != '"' && n != '\\') word_.text += c;
        word_.text += n;
        i += 2;
      } else if (c == '$' && i + 1 < s_.size() && s_[i + 1] == '(') {
        i_ = i;
        dollar_paren(i);
        i = i_;
      } else if (c == '`') {
        i_ = i;
        backtick(i);
        i = i_;
      } else {
        if (c == '$') word_.expands = true;
        word_.text += c;
        ++i;
      }
    }
    i_ = s_.size();
  }

  void ansi_c(std::size_t i) {
    while (i < s_.size() && s_[i] != '\'') {
      char c = s_[i];
      if (c != '\\' || i + 1 >= s_.size()) {
        word_.text += c;
        ++i;
        continue;
      }
      char n = s_[i + 1];
      i += 2;
      switch (n) {
        case 'n': word_.text += '\n'; break;
        case 't': word_.text += '\t'; break;
        case 'x': {
          int v = 0, digits = 0;
          while (digits < 2 && i < s_.size() && hex_value(s_[i]) >= 0) v = v * 16 + hex_value(s_[i++]), ++digits;
          word_.text += static_cast<char>(v);
          break;
        }
        default:
          if (n >= '0' && n <= '7') {
            int v = n - '0', digits = 1;
            while (digits < 3 && i < s_.size() && s_[i] >= '0' && s_[i] <= '7') v = v * 8 + (s_[i++] - '0'), ++digits;
            word_.text += static_cast<char>(v);
          } else {
            word_.text += n;
          }
      }
    }
    i_ = i < s_.size() ? i + 1 : s_.size();
  }

  // "$(" at `at`: a command substitution, or arithmetic for "$((".
  void dollar_paren(std::size_t at) {
    auto close = find_close(s_, at + 2);
    auto end = close == npos ? s_.size() : close;
    auto body = s_.substr(at + 2, end - at - 2);
    if (!body.empty() && body.front() == '(') {
      scan_expansions(body);
    } else {
      out_.substitutions.push_back({std::string(body), '$'});
      word_.substitutes = true;
    }
    word_.text.append(s_.substr(at, end + 1 - at));
    word_.expands = true;
    i_ = close == npos ? s_.size() : close + 1;
  }

  void backtick(std::size_t at) {
    auto end = skip_backtick(s_, at + 1);
    auto inner = s_.substr(at + 1, end - at - 1);
    if (!inner.empty() && inner.back() == '`') inner.remove_suffix(1);
    out_.substitutions.push_back({backtick_body(inner), '$'});
    word_.text.append(s_.substr(at, end - at));
    word_.expands = word_.substitutes = true;
    i_ = end;
  }

  // Substitutions in text where quotes are literal (here-documents, arithmetic).
  void scan_expansions(std::string_view text) {
    if (depth_ >= kMaxDepth) {
      out_.substitutions.push_back({std::string(text), '$'});  // assessed as a whole, deeper
      return;
    }
    Lexer inner(text, depth_ + 1);
    for (std::size_t i = 0; i < text.size();) {
      if (text[i] == '\\') {
        i += 2;
      } else if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '(') {
        inner.i_ = i;
        inner.dollar_paren(i);
        i = inner.i_;
      } else if (text[i] == '`') {
        inner.backtick(i);
        i = inner.i_;
      } else {
        ++i;
      }
    }
    for (auto& sub : inner.out_.substitutions) out_.substitutions.push_back(std::move(sub));
  }

  void redirect() {
    // A word of digits right before the operator names a descriptor.
    if (in_word_ && !word_.quoted && !word_.text.empty() &&
        std::all_of(word_.text.begin(), word_.text.end(), [](char d) { return d >= '0' && d <= '9'; })) {
      in_word_ = false;
      word_ = {};
    } else {
      finish_word();
    }
    std::string_view rest = s_.substr(i_);
    std::string_view op = ">";
    for (std::string_view candidate : {"&>>", "<<<", "<<-", "&>", "<<", "<&", "<>", ">>", ">&", ">|", "<", ">"}) {
      if (rest.substr(0, candidate.size()) == candidate) {
        op = candidate;
        break;
      }
    }
    i_ += op.size();
    pending_op_ = std::string(op);
    expecting_target_ = true;
  }

  void finish_word() {
    if (!in_word_) return;
    in_word_ = false;
    word_.raw = s_.substr(word_start_, i_ - word_start_);
    LexWord w = std::move(word_);
    word_ = {};
    if (expecting_target_) {
      expecting_target_ = false;
      LexRedirect r;
      r.op = pending_op_;
      r.target = std::move(w);
      if (r.op == "<<" || r.op == "<<-") {
        r.body_expands = !r.target.quoted;
        here_docs_.push_back({out_.commands.size(), cmd_.redirects.size()});
      }
      cmd_.redirects.push_back(std::move(r));
      return;
    }
    if (skip_words_ > 0) {
      --skip_words_;
      return;
    }
    if (skip_all_) return;
    if (cmd_.words.empty() && !w.quoted) {
      if (one_of(w.text, {"!", "{", "}", "then", "else", "elif", "do", "if", "while", "until", "fi", "done", "esac",
                          "coproc"}))
        return;
      if (one_of(w.text, {"for", "select", "case"})) {
        skip_all_ = true;
        return;
      }
      if (w.text == "function") {
        skip_words_ = 1;
        return;
      }
    }
    cmd_.words.push_back(std::move(w));
  }

  void finish_command() {
    finish_word();
    skip_all_ = false;
    skip_words_ = 0;
    if (cmd_.words.empty() && cmd_.redirects.empty()) return;
    cmd_.piped_in = pending_pipe_;
    cmd_.pipeline = pipeline_;
    out_.commands.push_back(std::move(cmd_));
    cmd_ = {};
    pending_pipe_ = false;
  }

  void separate(bool pipe) {
    bool had = !cmd_.words.empty() || !cmd_.redirects.empty() || in_word_;
    finish_command();
    if (pipe) {
      pending_pipe_ = true;
    } else if (had) {
      ++pipeline_;
    }
  }

  void read_here_documents() {
    for (auto [command, index] : here_docs_) {
      auto& r = out_.commands[command].redirects[index];
      bool strip_tabs = r.op == "<<-";
      while (i_ < s_.size()) {
        auto nl = s_.find('\n', i_);
        auto line = s_.substr(i_, nl == npos ? npos : nl - i_);
        i_ = nl == npos ? s_.size() : nl + 1;
        auto test = line;
        while (strip_tabs && !test.empty() && test.front() == '\t') test.remove_prefix(1);
        if (test == r.target.text) break;
        r.body.append(line);
        r.body += '\n';
      }
      if (r.body_expands) scan_expansions(r.body);
    }
    here_docs_.clear();
  }

  std::string_view s_;
  int depth_;
  std::size_t i_ = 0;
  LexedLine out_;
  LexCommand cmd_;
  LexWord word_;
  bool in_word_ = false;
  std::size_t word_start_ = 0;
  bool expecting_target_ = false;
  std::string pending_op_;
  bool pending_pipe_ = false;
  std::size_t pipeline_ = 0;
  bool skip_all_ = false;
  int skip_words_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> here_docs_;
};

}  // namespace

LexedLine lex_command_line(std::string_view text) { return Lexer(text).run(); }

std::string joined_words(const std::vector<LexWord>& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i].text;
  }
  return out;
}

}  // namespace qv::shell
