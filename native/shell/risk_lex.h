// A lexer of command lines for the risk policy: it reads a command line the
// way bash would split it into simple commands, words and redirections, so
// the policy can see commands that plain segmenting misses (behind "&",
// inside groups and keywords, in substitutions and here-documents). It runs
// nothing and never fails: unterminated quotes or substitutions end at the
// end of the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv::shell {

struct LexWord {
  std::string text;       // quotes and escapes removed; expansions kept as written
  std::string_view raw;   // the word as written in the lexed text
  bool quoted = false;    // some part was quoted or escaped
  bool expands = false;   // contains a "$" expansion or a command substitution
  bool substitutes = false;  // contains a command or process substitution
  bool process_substitution = false;  // the word begins with "<(" or ">("
};

struct LexRedirect {
  std::string op;      // ">", ">>", "<", "<<", "<<-", "<<<", ">&", "&>", ...
  LexWord target;      // the file, descriptor, here-string or here-document delimiter
  std::string body;    // the here-document's lines
  bool body_expands = false;  // unquoted delimiter: the body's substitutions run
};

struct LexCommand {
  std::vector<LexWord> words;  // keywords such as "then" and "{" in front removed
  std::vector<LexRedirect> redirects;
  bool piped_in = false;       // standard input comes from the previous command's pipe
  std::size_t pipeline = 0;    // commands joined by "|" share an index
};

struct LexSubstitution {
  std::string body;
  char kind;  // '$' for $(…) and `…`, '<' and '>' for process substitutions
};

struct LexedLine {
  std::vector<LexCommand> commands;
  // The substitutions of this text, outermost only: their bodies are command
  // lines of their own.
  std::vector<LexSubstitution> substitutions;
};

LexedLine lex_command_line(std::string_view text);

// The words' texts joined by single spaces.
std::string joined_words(const std::vector<LexWord>& words, std::size_t from = 0);

}  // namespace qv::shell
