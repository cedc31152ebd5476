#include "host/system_font.h"

#include <fontconfig/fontconfig.h>

#include <cstdio>

namespace qv::host {

std::string system_ui_family() {
  if (!FcInit()) return {};
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return {};
  // The engine's pattern for a page font: the family, scalable faces only,
  // then the configuration's substitutions and defaults (language included).
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("system-ui"));
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  std::string family;
  FcChar8* name = nullptr;
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
    family = reinterpret_cast<const char*>(name);
  if (match) FcPatternDestroy(match);
  return family;
}

std::string system_font_style_sheet(std::string_view family) {
  if (family.empty()) return {};
  // Inside a CSS string only the quote, the backslash and control characters
  // (line breaks among them) need escapes; a hex escape ends at its space.
  std::string quoted = "\"";
  for (const char c : family) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (u < 0x20 || u == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\%x ", u);
      quoted += hex;
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return ":root { " + std::string(kSystemFontVariable) + ": " + quoted + "; }\n";
}

}  // namespace qv::host
