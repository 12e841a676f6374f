// Parts of a workbook read with expat as they unpack: what a reader of one
// part is told, within a limit on nesting and without a document type.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <expat.h>

namespace qm::tabular::detail {

class ZipArchive;

// The element names and attributes expat gives, without namespace prefix
// (in one pass over the name: it is measured and its first colon found).
inline std::string_view local_name(const XML_Char* name) {
  const XML_Char* local = name;
  const XML_Char* p = name;
  for (; *p; ++p)
    if (*p == ':' && local == name) local = p + 1;
  return {local, static_cast<std::size_t>(p - local)};
}
// An attribute's value (measured here: values in sheets are a few bytes,
// shorter than a call to strlen costs).
inline std::string_view xml_value(const XML_Char* value) {
  const XML_Char* end = value;
  while (*end) ++end;
  return {value, static_cast<std::size_t>(end - value)};
}
// The first attribute of a one-letter local name; empty when there is none.
inline std::string_view xml_attr(const XML_Char** attrs, char name) {
  for (std::size_t i = 0; attrs[i]; i += 2)
    if (const std::string_view an = local_name(attrs[i]); an.size() == 1 && an[0] == name)
      return xml_value(attrs[i + 1]);
  return {};
}

// What a streamed part's reader is told: each element's start (its local
// name, its depth, 0 for the document element, and its attributes), its
// end, and the text between.
class XmlEvents {
 public:
  virtual ~XmlEvents() = default;
  virtual void start(std::string_view name, std::size_t depth, const XML_Char** attrs) = 0;
  virtual void end() = 0;
  virtual void text(std::string_view t) = 0;
  // Before the first event: the size the part declares it unpacks to.
  virtual void expect(std::size_t /*unpacked_bytes*/) {}
  // Whether the reader stands where the part's `row` elements follow one
  // another (see stream_xml's `rows`).
  virtual bool at_row_level() const { return false; }
  // A reader for one run of rows read apart, told what this one would be
  // at its row level (called on any thread, several at once); take_run
  // then takes what it was told, run after run in the part's order.
  virtual std::unique_ptr<XmlEvents> run_reader() { return nullptr; }
  virtual void take_run(XmlEvents& /*run*/) {}
};

// How deep a streamed part's elements may nest (a sheet needs six).
inline constexpr std::size_t k_max_xml_depth = 100;

// Reads part `name` of `zip` with expat as it unpacks. A document type
// declaration is refused (workbooks have none; entities would only expand).
// False when the part is missing; std::runtime_error naming the part when
// it is broken or past a limit, or what `events` threw.
//
// With `rows` (a worksheet), once `events` stands at its row level the runs
// of whole rows that follow are read with pugixml, which reads such markup
// several times as fast, when the run holds nothing on which the two could
// differ: only printable ASCII and line feeds, no comment, CDATA section or
// processing instruction, no reference but the five named ones, no "]]>",
// every name plain, no attribute twice, no '<' in a value, within the depth
// limit. The runs are read a few at once on the pool for blocking work,
// each by a run_reader of `events`, and taken in order: `events` ends as it
// would. From the first run that is not plain to the part's end expat reads
// on, where it stopped: the runs before were whole elements, so every
// answer, refusal and message is expat's.
bool stream_xml(const ZipArchive& zip, const std::string& name, XmlEvents& events, bool rows = false);

}  // namespace qm::tabular::detail
