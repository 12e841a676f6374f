// The bytes of a delimited text as UTF-8: a named or marked encoding, else
// UTF-8 when the bytes are valid, else a multibyte encoding ICU's detector is
// sure of, else Latin-1; and the refusal of bytes that are no text at all.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include <unicode/ucsdet.h>

#include "error.hpp"
#include "services/tabular/internal.hpp"
#include "util/parallel.hpp"
#include "util/text.hpp"

namespace qm::tabular::detail {

namespace {

// UTF-16 text without its mark: text tables hold no zero bytes, and UTF-16
// gives one in every other byte of Latin text (the second of each pair in
// little-endian order, the first in big-endian).
std::optional<std::string> unmarked_utf16(std::string_view bytes) {
  const std::size_t n = std::min<std::size_t>(bytes.size(), 4096) & ~std::size_t{1};
  std::size_t even = 0, odd = 0;
  for (std::size_t i = 0; i < n; ++i) (i % 2 ? odd : even) += bytes[i] == '\0';
  if (n < 4) return std::nullopt;
  if (odd * 4 >= n && even * 8 <= odd) return "utf-16le";
  if (even * 4 >= n && odd * 8 <= even) return "utf-16be";
  return std::nullopt;
}

// The multi-byte encoding of East Asian text that ICU's detector finds in
// bytes that are not UTF-8 (Shift_JIS, EUC-JP, EUC-KR, GB18030, Big5), when
// it is sure of it and the bytes decode without a fault; nothing for any
// other finding (Latin text stays ISO-8859-1).
std::optional<std::string> detect_multibyte(std::string_view bytes) {
  const std::string_view sample = bytes.substr(0, 64 * 1024);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> det(ucsdet_open(&status), ucsdet_close);
  if (U_FAILURE(status)) return std::nullopt;
  ucsdet_setText(det.get(), sample.data(), static_cast<int32_t>(sample.size()), &status);
  const UCharsetMatch* match = ucsdet_detect(det.get(), &status);
  if (U_FAILURE(status) || !match) return std::nullopt;
  const char* name = ucsdet_getName(match, &status);
  const int32_t confidence = ucsdet_getConfidence(match, &status);
  if (U_FAILURE(status) || !name || confidence < 50) return std::nullopt;
  const std::string lowered = text::lower_ascii(name);
  static constexpr std::array<std::string_view, 5> k_multibyte = {"shift_jis", "euc-jp", "euc-kr", "gb18030", "big5"};
  if (std::find(k_multibyte.begin(), k_multibyte.end(), lowered) == k_multibyte.end()) return std::nullopt;
  auto label = text::encoding_for_label(lowered);
  if (!label) return std::nullopt;
  // A sample cut inside a character may end in a fault; the rest may not.
  const std::string decoded =
      text::decode_to_utf8(sample.substr(0, sample.size() == bytes.size() ? sample.size() : sample.size() - 4), *label);
  if (decoded.find("\uFFFD") != std::string::npos) return std::nullopt;
  return label;
}

// Refuses text that is no table: bytes of a program, an archive or noise,
// which read as text hold many zero bytes or other C0 control characters
// (the C1 ones are left out: ISO-8859-1 makes them of windows-1252's
// quotes).
void refuse_binary(std::string_view raw, std::string_view text) {
  if (raw.starts_with("\x7F"
                      "ELF"))
    throw ApiError::bad_request(
        "The file is a program (an ELF executable), not a table. Choose a CSV or text file, "
        "or an Excel or OpenDocument workbook.");
  switch (detail::sniff_workbook(raw)) {
    case detail::WorkbookKind::zip_xlsx:
      throw ApiError::bad_request(
          "The file is an Excel workbook, but its name does not end in .xlsx: rename it "
          "to .xlsx and choose it again.");
    case detail::WorkbookKind::zip_ods:
      throw ApiError::bad_request(
          "The file is an OpenDocument spreadsheet, but its name does not end in .ods: "
          "rename it to .ods and choose it again.");
    case detail::WorkbookKind::xls:
      throw ApiError::bad_request(
          "The file is an Excel 97-2003 workbook, but its name does not end in .xls: "
          "rename it to .xls and choose it again.");
    default:
      break;
  }
  const std::string_view sample = text.substr(0, 64 * 1024);
  std::size_t controls = 0, zeros = 0, chars = 0;
  for (std::size_t i = 0; i < sample.size(); ++i) {
    const auto b = static_cast<unsigned char>(sample[i]);
    if ((b & 0xC0) == 0x80) continue;  // inside a character
    ++chars;
    zeros += b == 0;
    if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != '\v') || b == 0x7F) ++controls;
  }
  // Noise holds some 11% of such characters, and binary formats zero bytes;
  // text, even with a few stray controls, far fewer.
  if (chars >= 16 && (controls * 100 > chars * 8 || zeros * 100 > chars))
    throw ApiError::bad_request("The file is not a text table: " + std::to_string(controls * 100 / chars) +
                                "% of its first characters are control characters, as in a program or a "
                                "compressed file. Choose a CSV or text file, or an Excel or OpenDocument workbook.");
}

// Whether `bytes` are UTF-8, a large text checked in parts on the blocking
// pool. Each part begins at a byte that begins a character (none of the
// form 10xxxxxx), so a character cut short at a part's end is cut short in
// the whole text too.
bool valid_utf8(std::string_view bytes) {
  constexpr std::size_t k_part = 2 * 1024 * 1024;
  if (bytes.size() < 2 * k_part) return text::is_valid_utf8(bytes);
  std::vector<std::size_t> starts{0};
  for (std::size_t at = k_part; at < bytes.size(); at += k_part) {
    std::size_t cut = at;
    while (cut < bytes.size() && cut < at + 4 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) ++cut;
    if (cut > starts.back() && cut < bytes.size()) starts.push_back(cut);
  }
  starts.push_back(bytes.size());
  std::atomic<bool> valid = true;
  rt::for_each_index(starts.size() - 1, std::min(rt::spare_cores(), starts.size() - 2), [&](std::size_t k) {
    if (valid.load(std::memory_order_relaxed) &&
        !text::is_valid_utf8(bytes.substr(starts[k], starts[k + 1] - starts[k])))
      valid = false;
  });
  return valid;
}

}  // namespace

// With `given`, the caller's bytes (of which `bytes` is a part) are taken
// into `owned` when they are the text themselves, so that the text always
// lies in `owned`.
Decoded decode_table_text(std::string_view bytes, const std::optional<std::string>& encoding, std::string* given) {
  Decoded d;
  while (bytes.starts_with(k_bom)) bytes.remove_prefix(k_bom.size());
  std::optional<std::string> named;
  if (encoding && !text::trim_white_space(*encoding).empty()) {
    named = text::encoding_for_label(*encoding);
    if (!named) throw ApiError::bad_request("Unknown encoding " + *encoding + ".");
  }
  if (!named && (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))) {
    named = bytes[0] == '\xFF' ? "utf-16le" : "utf-16be";
    bytes.remove_prefix(2);
  }
  if (!named) named = unmarked_utf16(bytes);
  if (named) {
    d.label = *named;
    if (*named == "utf-8" && valid_utf8(bytes)) {
      d.text = bytes;
      d.borrowed = true;
    } else {
      d.owned = text::decode_to_utf8(bytes, *named);
      d.text = d.owned;
    }
  } else if (valid_utf8(bytes)) {
    d.label = "utf-8";
    d.text = bytes;
    d.borrowed = true;
  } else if (auto detected = detect_multibyte(bytes)) {
    d.label = *detected;
    d.owned = text::decode_to_utf8(bytes, *detected);
    d.text = d.owned;
    d.warnings.emplace_back("File is not UTF-8; decoded as " + *detected + ", which its bytes read as");
  } else {
    d.label = "latin-1";
    d.owned = text::latin1_to_utf8(bytes);
    d.text = d.owned;
    d.warnings.emplace_back("File is not UTF-8; decoded as Latin-1");
  }
  // A mark may also stand inside the encoded text (UTF-16 files carry it).
  while (d.text.starts_with(k_bom)) d.text.remove_prefix(k_bom.size());
  refuse_binary(bytes, d.text);
  if (given) {
    if (d.borrowed) {
      // The text is a stretch of the given bytes: they become the owned
      // text (a short string's characters move with it, so the place is
      // taken again from the offset).
      const auto at = static_cast<std::size_t>(d.text.data() - given->data());
      const std::size_t size = d.text.size();
      d.owned = std::move(*given);
      d.text = std::string_view(d.owned).substr(at, size);
    }
    std::string().swap(*given);
  }
  return d;
}
}  // namespace qm::tabular::detail
