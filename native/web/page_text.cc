#include "web/page_text.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>

#include "core/curl_headers.h"
#include "core/utf8.h"

namespace qv::web {
namespace {

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r' || s.front() == '\f')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' || s.back() == '\f')) {
    s.remove_suffix(1);
  }
  return s;
}

// Every undecodable or cut sequence becomes one U+FFFD, whatever the
// converter's own substitution character is.
void replacement_callback(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                          UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;
  *status = U_ZERO_ERROR;
  const UChar fffd = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &fffd, 1, 0, status);
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

std::optional<std::string> decode_with(std::string_view bytes, const std::string& encoding) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> cnv(ucnv_open(encoding.c_str(), &status));
  if (U_FAILURE(status) || !cnv) return std::nullopt;
  ucnv_setToUCallBack(cnv.get(), replacement_callback, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), cnv.get(), status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string content_type_essence(std::string_view content_type) {
  return core::ascii_lower(trim_ascii(content_type.substr(0, content_type.find(';'))));
}

bool classify_content_type(std::string_view content_type) {
  const std::string e = content_type_essence(content_type);
  if (e.empty() || e.starts_with("text/") || e.ends_with("+json") || e.ends_with("+xml")) return true;
  static constexpr std::array<std::string_view, 7> kTextual = {
      "application/xml",     "application/json",      "application/ld+json",   "application/rss+xml",
      "application/x-ndjson", "application/atom+xml", "application/javascript"};
  for (auto t : kTextual) {
    if (e == t) return true;
  }
  return false;
}

bool is_image_content_type(std::string_view content_type) {
  const std::string e = content_type_essence(content_type);
  return e.size() >= 6 && e.starts_with("image/");
}

std::optional<std::string> encoding_for_label(std::string_view label) {
  const std::string l = core::ascii_lower(trim_ascii(label));
  struct Entry {
    std::string_view encoding;
    std::array<std::string_view, 12> labels;
  };
  // The labels of the encoding standard for the encodings pages commonly
  // use; ICU then decodes each by its converter name.
  static const Entry kTable[] = {
      {"UTF-8", {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "x-unicode20utf8"}},
      {"windows-1252",
       {"windows-1252", "iso-8859-1", "latin1", "l1", "ascii", "us-ascii", "cp1252", "cp819", "iso8859-1",
        "iso_8859-1", "x-cp1252", "ansi_x3.4-1968"}},
      {"gb18030", {"gbk", "gb2312", "gb_2312", "gb_2312-80", "chinese", "csgb2312", "iso-ir-58", "x-gbk", "gb18030",
                   "csiso58gb231280"}},
      {"windows-950-2000", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"Shift_JIS", {"shift_jis", "shift-jis", "sjis", "ms_kanji", "windows-31j", "x-sjis", "csshiftjis", "ms932"}},
      {"EUC-JP", {"euc-jp", "cseucpkdfmtjapanese", "x-euc-jp"}},
      {"ISO-2022-JP", {"iso-2022-jp", "csiso2022jp"}},
      {"windows-949", {"euc-kr", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949",
                       "cseuckr", "csksc56011987", "iso-ir-149"}},
      {"KOI8-R", {"koi8-r", "koi8_r", "koi8", "cskoi8r"}},
      {"KOI8-U", {"koi8-u", "koi8-ru"}},
      {"windows-1251", {"windows-1251", "cp1251", "x-cp1251"}},
      {"windows-1250", {"windows-1250", "cp1250", "x-cp1250"}},
      {"windows-1253", {"windows-1253", "cp1253", "x-cp1253"}},
      {"windows-1254", {"windows-1254", "iso-8859-9", "latin5", "l5", "cp1254", "iso8859-9", "iso_8859-9", "x-cp1254"}},
      {"windows-1255", {"windows-1255", "cp1255", "x-cp1255"}},
      {"windows-1256", {"windows-1256", "cp1256", "x-cp1256"}},
      {"windows-1257", {"windows-1257", "cp1257", "x-cp1257"}},
      {"windows-1258", {"windows-1258", "cp1258", "x-cp1258"}},
      {"windows-874", {"windows-874", "tis-620", "iso-8859-11", "dos-874", "iso8859-11"}},
      {"ISO-8859-2", {"iso-8859-2", "latin2", "l2", "iso8859-2", "iso_8859-2", "csisolatin2"}},
      {"ISO-8859-5", {"iso-8859-5", "cyrillic", "iso8859-5", "iso_8859-5", "csisolatincyrillic"}},
      {"ISO-8859-7", {"iso-8859-7", "greek", "greek8", "iso8859-7", "iso_8859-7", "elot_928", "ecma-118"}},
      {"ISO-8859-15", {"iso-8859-15", "latin9", "l9", "iso8859-15", "iso_8859-15", "csisolatin9"}},
      {"UTF-16LE", {"utf-16le", "utf-16", "ucs-2", "unicode", "csunicode", "iso-10646-ucs-2", "unicodefeff"}},
      {"UTF-16BE", {"utf-16be", "unicodefffe"}},
  };
  if (l.empty()) return std::nullopt;
  for (const Entry& e : kTable) {
    for (auto name : e.labels) {
      if (!name.empty() && name == l) return std::string(e.encoding);
    }
  }
  return std::nullopt;
}

std::optional<std::string> content_type_charset(std::string_view content_type) {
  std::size_t semi = content_type.find(';');
  while (semi != std::string_view::npos) {
    std::string_view rest = content_type.substr(semi + 1);
    const std::size_t next = rest.find(';');
    std::string_view param = trim_ascii(rest.substr(0, next));
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && core::ascii_lower(trim_ascii(param.substr(0, eq))) == "charset") {
      std::string_view value = trim_ascii(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    semi = next == std::string_view::npos ? next : semi + 1 + next;
  }
  return std::nullopt;
}

std::optional<std::string> meta_charset(std::string_view head) {
  const std::string lower = core::ascii_lower(head.substr(0, 1024));
  std::size_t at = 0;
  while ((at = lower.find("<meta", at)) != std::string::npos) {
    const std::size_t end = lower.find('>', at);
    const std::string_view tag = std::string_view(lower).substr(at, end == std::string::npos ? std::string::npos : end - at);
    at += 5;
    std::size_t cs = tag.find("charset");
    while (cs != std::string_view::npos) {
      std::size_t p = cs + 7;
      while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t' || tag[p] == '\n' || tag[p] == '\r')) ++p;
      if (p < tag.size() && tag[p] == '=') {
        ++p;
        while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t' || tag[p] == '\n' || tag[p] == '\r')) ++p;
        char quote = 0;
        if (p < tag.size() && (tag[p] == '"' || tag[p] == '\'')) quote = tag[p++];
        std::size_t q = p;
        while (q < tag.size() && tag[q] != quote && (quote || (tag[q] != ' ' && tag[q] != ';' && tag[q] != '/' &&
                                                               tag[q] != '"' && tag[q] != '\''))) {
          ++q;
        }
        if (q > p) return std::string(tag.substr(p, q - p));
      }
      cs = tag.find("charset", cs + 7);
    }
  }
  return std::nullopt;
}

std::string decode_page_text(std::string_view bytes, std::string_view content_type) {
  std::optional<std::string> encoding;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    encoding = "UTF-8";
  } else if (bytes.starts_with("\xFE\xFF")) {
    bytes.remove_prefix(2);
    encoding = "UTF-16BE";
  } else if (bytes.starts_with("\xFF\xFE")) {
    bytes.remove_prefix(2);
    encoding = "UTF-16LE";
  }
  if (!encoding) {
    if (auto label = content_type_charset(content_type)) encoding = encoding_for_label(*label);
  }
  if (!encoding) {
    if (auto label = meta_charset(bytes)) {
      encoding = encoding_for_label(*label);
      // A document that can declare itself in ASCII is not UTF-16.
      if (encoding && encoding->starts_with("UTF-16")) encoding = "UTF-8";
    }
  }
  if (!encoding || *encoding == "UTF-8") return core::utf8_sanitize(bytes);
  if (auto text = decode_with(bytes, *encoding)) return std::move(*text);
  return core::utf8_sanitize(bytes);
}

}  // namespace qv::web
