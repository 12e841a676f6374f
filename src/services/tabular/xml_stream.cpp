// Workbook parts read with expat as libzip unpacks them; a worksheet's runs
// of plain rows with pugixml.
#include "services/tabular/xml_stream.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include <pugixml.hpp>

#include "services/tabular/zip_parts.hpp"
#include "util/parallel.hpp"

namespace qm::tabular::detail {

namespace {

struct Context {
  XmlEvents* events;
  XML_Parser parser;
  const std::string* part;
  std::size_t depth = 0;
  std::exception_ptr failure;
  // The line feeds of the runs read without expat, for its line numbers.
  std::size_t skipped_lines = 0;
  // The XML declaration names no encoding but UTF-8.
  bool utf8 = true;
  void fail(std::exception_ptr e) {
    if (!failure) failure = std::move(e);
    XML_StopParser(parser, XML_FALSE);
  }
};

void set_handlers(XML_Parser parser) {
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* el, const XML_Char** attrs) {
        auto* c = static_cast<Context*>(data);
        try {
          // Each open element costs the parser memory: a part of nothing but
          // nested tags would take gigabytes.
          if (c->depth >= k_max_xml_depth)
            throw std::runtime_error(*c->part + " nests elements more than " + std::to_string(k_max_xml_depth) +
                                     " deep (the limit)");
          c->events->start(local_name(el), c->depth++, attrs);
        } catch (...) {
          c->fail(std::current_exception());
        }
      },
      [](void* data, const XML_Char*) {
        auto* c = static_cast<Context*>(data);
        --c->depth;
        try {
          c->events->end();
        } catch (...) {
          c->fail(std::current_exception());
        }
      });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int len) {
    auto* c = static_cast<Context*>(data);
    try {
      c->events->text(std::string_view(s, static_cast<std::size_t>(len)));
    } catch (...) {
      c->fail(std::current_exception());
    }
  });
  XML_SetStartDoctypeDeclHandler(parser, [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* c = static_cast<Context*>(data);
    c->fail(std::make_exception_ptr(
        std::runtime_error(*c->part + " holds a document type declaration, which workbooks do not have")));
  });
  XML_SetXmlDeclHandler(parser, [](void* data, const XML_Char*, const XML_Char* encoding, int) {
    auto* c = static_cast<Context*>(data);
    if (!encoding) return;
    std::string e(encoding);
    std::transform(e.begin(), e.end(), e.begin(), [](char ch) { return ch >= 'a' && ch <= 'z' ? ch - 32 : ch; });
    c->utf8 = e == "UTF-8";
  });
}

// Hands expat the next bytes of the part; throws what stopped it.
void parse(Context& ctx, const char* data, std::size_t size, bool last) {
  if (ctx.failure) std::rethrow_exception(ctx.failure);
  auto status = XML_Parse(ctx.parser, data, static_cast<int>(size), last ? XML_TRUE : XML_FALSE);
  if (ctx.failure) std::rethrow_exception(ctx.failure);
  if (status != XML_STATUS_OK)
    throw std::runtime_error(*ctx.part + ": " + XML_ErrorString(XML_GetErrorCode(ctx.parser)) + " (line " +
                             std::to_string(XML_GetCurrentLineNumber(ctx.parser) + ctx.skipped_lines) + ")");
}

// Whether every byte of `s` is printable ASCII or a line feed, every '&'
// begins one of the five named references, and there is no "<!", "<?" or
// "]]>": text on which expat and pugixml read the same.
bool plain_markup(std::string_view s) {
  constexpr std::size_t k_step = 4096;
  for (std::size_t at = 0; at < s.size(); at += k_step) {
    const std::size_t n = std::min(k_step, s.size() - at);
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    unsigned bad = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned c = p[i];
      bad |= static_cast<unsigned>(c - 0x20u >= 0x5Fu) & static_cast<unsigned>(c != '\n');
    }
    if (bad) return false;
  }
  // '!', '?' and ']' are rare in a sheet: each is found, then what stands
  // around it looked at.
  for (const char c : {'!', '?'})
    for (std::size_t at = s.find(c); at != std::string_view::npos; at = s.find(c, at + 1))
      if (at > 0 && s[at - 1] == '<') return false;
  for (std::size_t at = s.find(']'); at != std::string_view::npos; at = s.find(']', at + 1))
    if (s.substr(at).starts_with("]]>")) return false;
  for (std::size_t at = s.find('&'); at != std::string_view::npos; at = s.find('&', at + 1)) {
    const std::string_view rest = s.substr(at + 1);
    if (!(rest.starts_with("amp;") || rest.starts_with("lt;") || rest.starts_with("gt;") || rest.starts_with("quot;") ||
          rest.starts_with("apos;")))
      return false;
  }
  return true;
}

// An XML name of ASCII letters, digits and ".-_:", not beginning with a
// digit, '.' or '-'.
bool plain_name(const char* n) {
  auto start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; };
  if (!start(*n)) return false;
  for (++n; *n; ++n)
    if (!start(*n) && !(*n >= '0' && *n <= '9') && *n != '.' && *n != '-') return false;
  return true;
}

// Whether the elements below `node`, at `depth`, have plain names, no
// attribute twice, no '<' in a value and stay within the depth limit.
bool plain_elements(const pugi::xml_node& node, std::size_t depth) {
  for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    if (depth >= k_max_xml_depth || !plain_name(n.name())) return false;
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
      if (!plain_name(a.name()) || std::strchr(a.value(), '<')) return false;
      for (pugi::xml_attribute b = n.first_attribute(); b != a; b = b.next_attribute())
        if (std::strcmp(a.name(), b.name()) == 0) return false;
    }
    if (!plain_elements(n, depth + 1)) return false;
  }
  return true;
}

// Tells `events` what expat would of the nodes below `node`.
void tell(const pugi::xml_node& node, std::size_t depth, XmlEvents& events, std::vector<const XML_Char*>& attrs) {
  for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_pcdata) {
      const char* v = n.value();
      if (*v) events.text(v);
      continue;
    }
    attrs.clear();
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
      attrs.push_back(a.name());
      attrs.push_back(a.value());
    }
    attrs.push_back(nullptr);
    events.start(local_name(n.name()), depth, attrs.data());
    tell(n, depth + 1, events, attrs);
    events.end();
  }
}

// The bytes of a run of rows, and of the runs read at once; a part that
// has no row end within the most kept is read on by expat.
constexpr std::size_t k_run_bytes = 128 * 1024;
constexpr std::size_t k_most_runs = 8;
constexpr std::size_t k_most_kept = 8 * 1024 * 1024;

// One run of rows, read apart.
struct RowRun {
  std::string_view bytes;
  std::unique_ptr<XmlEvents> reader;  // null when the run is not plain
  std::size_t lines = 0;
};

// Reads `run`, whole rows at the row level at `depth`, with pugixml; leaves
// its reader null, with nothing told, when it is not plain markup.
void read_run(RowRun& run, std::size_t depth, XmlEvents& events) {
  if (!plain_markup(run.bytes)) return;
  std::vector<char> copy(run.bytes.begin(), run.bytes.end());
  pugi::xml_document doc;
  const auto result = doc.load_buffer_inplace(
      copy.data(), copy.size(),
      pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_ws_pcdata | pugi::parse_fragment,
      pugi::encoding_utf8);
  if (result.status != pugi::status_ok || !plain_elements(doc, depth)) return;
  auto reader = events.run_reader();
  if (!reader) return;
  std::vector<const XML_Char*> attrs;
  tell(doc, depth, *reader, attrs);
  run.lines = static_cast<std::size_t>(std::count(run.bytes.begin(), run.bytes.end(), '\n'));
  run.reader = std::move(reader);
}

// A worksheet's bytes as they unpack: expat reads them up to the row level,
// then runs of plain rows are read with pugixml, and expat reads the rest.
class RowReader {
 public:
  explicit RowReader(Context& ctx) : ctx_(ctx) {}

  char* room(std::size_t size) {
    if (used_ + size > capacity_) {
      const std::size_t grown = std::max(used_ + size, capacity_ * 2);
      auto next = std::make_unique_for_overwrite<char[]>(grown);
      if (used_) std::memcpy(next.get(), buffer_.get(), used_);
      buffer_ = std::move(next);
      capacity_ = grown;
    }
    return buffer_.get() + used_;
  }

  void feed(std::size_t got, bool last) {
    used_ += got;
    std::size_t start = 0;
    const std::size_t wave = k_run_bytes * std::clamp<std::size_t>(rt::spare_cores(), 1, k_most_runs);
    for (;;) {
      if (expat_only_) {
        parse(ctx_, buffer_.get() + start, used_ - start, last);
        start = used_;
        break;
      }
      const std::string_view open(buffer_.get() + start, used_ - start);
      if (!last && open.size() < (at_rows_ ? wave : k_run_bytes)) break;
      const std::size_t end = open.rfind("</row>");
      if (end == std::string_view::npos) {
        if (!last && open.size() <= k_most_kept) break;
        expat_only_ = true;
        continue;
      }
      const std::size_t cut = end + 6;
      if (!at_rows_) {
        parse(ctx_, open.data(), cut, false);
        start += cut;
        at_rows_ = ctx_.utf8 && ctx_.depth == 2 && ctx_.events->at_row_level();
        if (!at_rows_ && last) expat_only_ = true;
        continue;
      }
      start += read_runs(open.substr(0, cut));
      // The rest (past the last row, or from a run that is not plain) is
      // expat's at the end.
      if (last) expat_only_ = true;
    }
    // What is left waits for the next bytes at the buffer's start.
    if (start > 0 && start < used_) std::memmove(buffer_.get(), buffer_.get() + start, used_ - start);
    used_ -= start;
  }

 private:
  // Reads `rows`, whole rows at the row level, in runs at once; the bytes of
  // the runs read and taken up to the first that is not plain (after which
  // expat reads on).
  std::size_t read_runs(std::string_view rows) {
    std::vector<RowRun> runs;
    for (std::size_t at = 0; at < rows.size();) {
      std::size_t cut = rows.size();
      if (rows.size() - at > k_run_bytes + k_run_bytes / 2) {
        const std::size_t end = rows.find("</row>", at + k_run_bytes);
        if (end != std::string_view::npos) cut = end + 6;
      }
      runs.push_back({rows.substr(at, cut - at), nullptr, 0});
      at = cut;
    }
    const std::size_t depth = ctx_.depth;
    XmlEvents& events = *ctx_.events;
    rt::for_each_index(runs.size(), runs.size() - 1, [&](std::size_t k) { read_run(runs[k], depth, events); });
    std::size_t taken = 0;
    for (auto& run : runs) {
      if (!run.reader) {
        expat_only_ = true;
        break;
      }
      events.take_run(*run.reader);
      run.reader.reset();
      ctx_.skipped_lines += run.lines;
      taken += run.bytes.size();
    }
    return taken;
  }

  Context& ctx_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0, capacity_ = 0;
  bool at_rows_ = false, expat_only_ = false;
};

}  // namespace

bool stream_xml(const ZipArchive& zip, const std::string& name, XmlEvents& events, bool rows) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) throw std::bad_alloc();
  struct Free {
    XML_Parser p;
    ~Free() { XML_ParserFree(p); }
  } free_parser{parser};
  Context ctx{&events, parser, &name, 0, nullptr, 0, true};
  XML_SetUserData(parser, &ctx);
  set_handlers(parser);
  events.expect(zip.declared_size(name));
  if (rows) {
    RowReader reader(ctx);
    return zip.stream(
        name, [&](std::size_t size) { return reader.room(size); },
        [&](std::size_t got, bool last) { reader.feed(got, last); });
  }
  // The archive unpacks straight into the parser's own buffer.
  auto room = [&](std::size_t size) {
    void* at = XML_GetBuffer(parser, static_cast<int>(size));
    if (!at) {
      if (ctx.failure) std::rethrow_exception(ctx.failure);
      throw std::bad_alloc();
    }
    return static_cast<char*>(at);
  };
  return zip.stream(name, room, [&](std::size_t got, bool last) {
    if (ctx.failure) return;
    auto status = XML_ParseBuffer(parser, static_cast<int>(got), last ? XML_TRUE : XML_FALSE);
    if (ctx.failure) std::rethrow_exception(ctx.failure);
    if (status != XML_STATUS_OK)
      throw std::runtime_error(name + ": " + XML_ErrorString(XML_GetErrorCode(parser)) + " (line " +
                               std::to_string(XML_GetCurrentLineNumber(parser)) + ")");
  });
}

}  // namespace qm::tabular::detail
