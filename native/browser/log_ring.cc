#include "browser/log_ring.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>

#include "core/utf8.h"

namespace qv::browser {

void LogRing::push(std::string line) {
  std::lock_guard lock(mu_);
  if (lines_.size() >= kLogCapacity) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<std::string> LogRing::entries_since(std::uint64_t total, std::uint64_t mark) const {
  std::lock_guard lock(mu_);
  const std::uint64_t added = total > mark ? total - mark : 0;
  const std::size_t start = added >= lines_.size() ? 0 : lines_.size() - static_cast<std::size_t>(added);
  const std::size_t from = lines_.size() - start > kActionLogLines ? lines_.size() - kActionLogLines : start;
  return {lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end()};
}

std::vector<std::string> LogRing::read(const EventsArgs& args) {
  std::string needle;
  if (args.pattern && !args.pattern->empty()) needle = unicode_lower(*args.pattern);
  std::vector<std::string> matched;
  {
    std::lock_guard lock(mu_);
    for (const auto& line : lines_) {
      if (needle.empty() || unicode_lower(line).find(needle) != std::string::npos) matched.push_back(line);
    }
    if (args.clear.value_or(false)) lines_.clear();
  }
  const std::uint64_t limit = args.limit.value_or(kDefaultEventsLimit);
  if (matched.size() > limit) matched.erase(matched.begin(), matched.end() - static_cast<std::ptrdiff_t>(limit));
  return matched;
}

std::size_t LogRing::size() const {
  std::lock_guard lock(mu_);
  return lines_.size();
}

std::string unicode_lower(std::string_view text) {
  const std::string valid = qv::core::utf8_sanitize(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace {

constexpr std::array<std::string_view, 12> kSecretKeys = {
    "access_token=", "refresh_token=", "id_token=", "token=",  "api_key=", "apikey=",
    "password=",     "passwd=",        "secret=",   "signature=", "sig=",  "session=",
};

bool key_boundary(char c) {
  switch (c) {
    case ' ': case '"': case '&': case '\'': case ',': case ';': case '?': case '{': return true;
    default: return false;
  }
}

bool value_terminator(char c) {
  switch (c) {
    case '\n': case ' ': case '"': case '#': case '&': case '\'': case ')': case ',': case ';': return true;
    default: return false;
  }
}

bool key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_lower(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

// Terminators are ASCII, and ASCII bytes never occur inside a multi-byte
// character, so stopping on a byte always stops on a character start.
std::size_t skip_value(std::string_view text, std::size_t at) {
  while (at < text.size() && !value_terminator(text[at])) ++at;
  return at;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  static constexpr std::string_view kMask = "[REDACTED]";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    if (i == 0 || key_boundary(text[i - 1])) {
      for (std::string_view key : kSecretKeys) {
        if (!starts_with_lower(text, i, key)) continue;
        out.append(text.substr(i, key.size())).append(kMask);
        i = skip_value(text, i + key.size());
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (starts_with_lower(text, i, "bearer ")) {
      out.append(text.substr(i, 7)).append(kMask);
      i = skip_value(text, i + 7);
      continue;
    }
    if (starts_with_lower(text, i, "sk-")) {
      std::size_t end = i + 3;
      while (end < text.size() && key_char(text[end])) ++end;
      if (end - (i + 3) >= 16) {
        out.append("sk-").append(kMask);
        i = end;
        continue;
      }
    }
    std::size_t len = qv::core::utf8_sequence_length(text[i]);
    if (len == 0 || i + len > text.size()) len = 1;
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace qv::browser
