#include "workspace/file_names.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>

#include "workspace/search_utf8.h"

namespace qv::workspace {

std::string lowercase_full(std::string_view text) {
  std::string valid = lossy_utf8(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string lowercase_extension(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  while (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
    path.remove_suffix(2);
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  }
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return "";
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return lowercase_full(name.substr(dot + 1));
}

std::string media_kind_of(std::string_view path) {
  static constexpr std::array<std::string_view, 5> kImage = {"png", "jpg", "jpeg", "webp", "gif"};
  std::string ext = lowercase_extension(path);
  for (auto e : kImage)
    if (ext == e) return "image";
  if (ext == "pdf") return "pdf";
  return "";
}

std::string join_listed(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace qv::workspace
