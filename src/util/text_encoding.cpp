// Text in other encodings than UTF-8, by the labels of the WHATWG Encoding
// Standard, decoded through ICU.
#include <array>
#include <memory>

#include <unicode/ucnv.h>

#include "util/text.hpp"

namespace qm::text {

namespace {

// One row of the table below. Labels must be written in lower case, since encoding_for_label
// compares them with a lowered text; the name is what decode_to_utf8 takes. Both views point at
// string literals, so they stay valid for the whole program.
struct Label {
  std::string_view label, name;
};

// The labels users and browsers send, with the encoding each names.
constexpr std::array k_labels = {
    Label{"unicode-1-1-utf-8", "utf-8"},
    Label{"unicode11utf8", "utf-8"},
    Label{"unicode20utf8", "utf-8"},
    Label{"utf-8", "utf-8"},
    Label{"utf8", "utf-8"},
    Label{"x-unicode20utf8", "utf-8"},
    Label{"866", "ibm866"},
    Label{"cp866", "ibm866"},
    Label{"csibm866", "ibm866"},
    Label{"ibm866", "ibm866"},
    Label{"csisolatin2", "iso-8859-2"},
    Label{"iso-8859-2", "iso-8859-2"},
    Label{"iso-ir-101", "iso-8859-2"},
    Label{"iso8859-2", "iso-8859-2"},
    Label{"iso88592", "iso-8859-2"},
    Label{"iso_8859-2", "iso-8859-2"},
    Label{"l2", "iso-8859-2"},
    Label{"latin2", "iso-8859-2"},
    Label{"csisolatin3", "iso-8859-3"},
    Label{"iso-8859-3", "iso-8859-3"},
    Label{"iso88593", "iso-8859-3"},
    Label{"l3", "iso-8859-3"},
    Label{"latin3", "iso-8859-3"},
    Label{"csisolatin4", "iso-8859-4"},
    Label{"iso-8859-4", "iso-8859-4"},
    Label{"iso88594", "iso-8859-4"},
    Label{"l4", "iso-8859-4"},
    Label{"latin4", "iso-8859-4"},
    Label{"csisolatincyrillic", "iso-8859-5"},
    Label{"cyrillic", "iso-8859-5"},
    Label{"iso-8859-5", "iso-8859-5"},
    Label{"iso88595", "iso-8859-5"},
    Label{"arabic", "iso-8859-6"},
    Label{"iso-8859-6", "iso-8859-6"},
    Label{"iso88596", "iso-8859-6"},
    Label{"greek", "iso-8859-7"},
    Label{"iso-8859-7", "iso-8859-7"},
    Label{"iso88597", "iso-8859-7"},
    Label{"hebrew", "iso-8859-8"},
    Label{"iso-8859-8", "iso-8859-8"},
    Label{"iso88598", "iso-8859-8"},
    Label{"iso-8859-10", "iso-8859-10"},
    Label{"latin6", "iso-8859-10"},
    Label{"iso-8859-13", "iso-8859-13"},
    Label{"iso-8859-14", "iso-8859-14"},
    Label{"iso-8859-15", "iso-8859-15"},
    Label{"iso8859-15", "iso-8859-15"},
    Label{"iso885915", "iso-8859-15"},
    Label{"l9", "iso-8859-15"},
    Label{"latin9", "iso-8859-15"},
    Label{"iso-8859-16", "iso-8859-16"},
    Label{"koi8-r", "koi8-r"},
    Label{"koi8", "koi8-r"},
    Label{"koi8_r", "koi8-r"},
    Label{"cskoi8r", "koi8-r"},
    Label{"koi8-u", "koi8-u"},
    Label{"koi8-ru", "koi8-u"},
    Label{"csmacintosh", "macintosh"},
    Label{"mac", "macintosh"},
    Label{"macintosh", "macintosh"},
    Label{"x-mac-roman", "macintosh"},
    Label{"dos-874", "windows-874"},
    Label{"windows-874", "windows-874"},
    Label{"tis-620", "windows-874"},
    Label{"cp1250", "windows-1250"},
    Label{"windows-1250", "windows-1250"},
    Label{"x-cp1250", "windows-1250"},
    Label{"cp1251", "windows-1251"},
    Label{"windows-1251", "windows-1251"},
    Label{"x-cp1251", "windows-1251"},
    Label{"ansi_x3.4-1968", "windows-1252"},
    Label{"ascii", "windows-1252"},
    Label{"cp1252", "windows-1252"},
    Label{"cp819", "windows-1252"},
    Label{"csisolatin1", "windows-1252"},
    Label{"ibm819", "windows-1252"},
    Label{"iso-8859-1", "windows-1252"},
    Label{"iso-ir-100", "windows-1252"},
    Label{"iso8859-1", "windows-1252"},
    Label{"iso88591", "windows-1252"},
    Label{"iso_8859-1", "windows-1252"},
    Label{"l1", "windows-1252"},
    Label{"latin1", "windows-1252"},
    Label{"us-ascii", "windows-1252"},
    Label{"windows-1252", "windows-1252"},
    Label{"x-cp1252", "windows-1252"},
    Label{"cp1253", "windows-1253"},
    Label{"windows-1253", "windows-1253"},
    Label{"cp1254", "windows-1254"},
    Label{"iso-8859-9", "windows-1254"},
    Label{"latin5", "windows-1254"},
    Label{"windows-1254", "windows-1254"},
    Label{"cp1255", "windows-1255"},
    Label{"windows-1255", "windows-1255"},
    Label{"cp1256", "windows-1256"},
    Label{"windows-1256", "windows-1256"},
    Label{"cp1257", "windows-1257"},
    Label{"windows-1257", "windows-1257"},
    Label{"cp1258", "windows-1258"},
    Label{"windows-1258", "windows-1258"},
    Label{"gb2312", "gbk"},
    Label{"gbk", "gbk"},
    Label{"x-gbk", "gbk"},
    Label{"gb18030", "gb18030"},
    Label{"big5", "big5"},
    Label{"big5-hkscs", "big5"},
    Label{"cn-big5", "big5"},
    Label{"euc-jp", "euc-jp"},
    Label{"iso-2022-jp", "iso-2022-jp"},
    Label{"ms932", "shift_jis"},
    Label{"shift-jis", "shift_jis"},
    Label{"shift_jis", "shift_jis"},
    Label{"sjis", "shift_jis"},
    Label{"windows-31j", "shift_jis"},
    Label{"euc-kr", "euc-kr"},
    Label{"ks_c_5601-1987", "euc-kr"},
    Label{"windows-949", "euc-kr"},
    Label{"unicodefffe", "utf-16be"},
    Label{"utf-16be", "utf-16be"},
    Label{"csunicode", "utf-16le"},
    Label{"iso-10646-ucs-2", "utf-16le"},
    Label{"ucs-2", "utf-16le"},
    Label{"unicode", "utf-16le"},
    Label{"unicodefeff", "utf-16le"},
    Label{"utf-16", "utf-16le"},
    Label{"utf-16le", "utf-16le"},
};

// ICU's names where they differ from the standard's.
std::string icu_name(std::string_view name) {
  // A name not listed here goes to ICU unchanged. If ICU cannot open a converter under the result,
  // decode_to_utf8 falls back to reading the bytes as UTF-8, so a row added to the table needs a
  // name ICU knows or a mapping here.
  if (name == "windows-874") return "windows-874-2000";
  if (name == "gbk") return "GBK";
  if (name == "macintosh") return "macos-0_2-10.2";
  return std::string(name);
}

// The five ASCII blanks stripped around a label. The set is narrower than that of
// white_space_length, which also takes the vertical tab and the wide Unicode spaces.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

// Trims the view, lowers a copy and walks the table from the top; the first equal label wins. "
// UTF8" with a line feed after it becomes "utf8" and gives "utf-8". Blanks inside a label stay, so
// "utf 8" is unknown, and an empty label matches no row.
std::optional<std::string> encoding_for_label(std::string_view label) {
  while (!label.empty() && ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && ascii_space(label.back())) label.remove_suffix(1);
  std::string lowered = lower_ascii(label);
  for (const auto& l : k_labels)
    if (l.label == lowered) return std::string(l.name);
  return std::nullopt;
}

std::string decode_to_utf8(std::string_view bytes, std::string_view name) {
  // UTF-8 needs no converter: repairing the bytes is the whole decode. A byte-order mark is not
  // removed on this path, so decode_with_bom_sniffing cuts it off before calling.
  if (name == "utf-8") return to_valid_utf8(bytes);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(icu_name(name).c_str(), &status), ucnv_close);
  // When no converter opens, the bytes are read as UTF-8 with repair, so the caller gets valid
  // UTF-8 in any case. ASCII bytes come through as they are, and others that form no sequence turn
  // into U+FFFD.
  if (U_FAILURE(status)) return to_valid_utf8(bytes);
  // Through UTF-16, then to UTF-8.
  std::u16string wide(bytes.size() * 2 + 16, u'\0');
  // ICU functions do nothing when handed a failure status and may leave a warning in it, so it is
  // set back before each conversion to report on that call alone.
  status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                            bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  // A result longer than the buffer is reported as a failure too, and takes the same fallback
  // instead of giving a shortened text. A missing terminator is only a warning, so a result that
  // just fills the buffer is accepted.
  if (U_FAILURE(status)) return to_valid_utf8(bytes);
  // The returned count is in UTF-16 units without a terminator; resizing drops the zero filling
  // behind the text.
  wide.resize(static_cast<std::size_t>(n));
  std::unique_ptr<UConverter, decltype(&ucnv_close)> utf8(ucnv_open("UTF-8", &status), ucnv_close);
  // Three bytes for each UTF-16 unit are enough: a single unit needs at most three in UTF-8, and a
  // surrogate pair needs four for its two units.
  std::string out(wide.size() * 3 + 4, '\0');
  status = U_ZERO_ERROR;
  int32_t m = ucnv_fromUChars(utf8.get(), out.data(), static_cast<int32_t>(out.size()),
                              reinterpret_cast<const UChar*>(wide.data()), n, &status);
  if (U_FAILURE(status)) return to_valid_utf8(bytes);
  // Cuts the string to the bytes written; without it the unused zero bytes would remain part of
  // the text.
  out.resize(static_cast<std::size_t>(m));
  return out;
}

// The three marks start with different bytes, so the order of the tests does not matter. A mark
// outranks the name given: FF FE 41 00 comes out as "A" even when name is "windows-1252". Without
// a mark, name is used as it stands.
std::string decode_with_bom_sniffing(std::string_view bytes, std::string_view name) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_to_utf8(bytes.substr(3), "utf-8");
  if (bytes.starts_with("\xFF\xFE")) return decode_to_utf8(bytes.substr(2), "utf-16le");
  if (bytes.starts_with("\xFE\xFF")) return decode_to_utf8(bytes.substr(2), "utf-16be");
  return decode_to_utf8(bytes, name);
}

}  // namespace qm::text
