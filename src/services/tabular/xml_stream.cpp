// Workbook parts read with expat as libzip unpacks them.
#include "services/tabular/xml_stream.hpp"

#include <exception>
#include <new>
#include <stdexcept>

#include "services/tabular/zip_parts.hpp"

namespace qm::tabular::detail {

bool stream_xml(const ZipArchive& zip, const std::string& name, XmlEvents& events) {
  struct Context {
    XmlEvents* events;
    XML_Parser parser;
    const std::string* part;
    std::size_t depth = 0;
    std::exception_ptr failure;
    void fail(std::exception_ptr e) {
      if (!failure) failure = std::move(e);
      XML_StopParser(parser, XML_FALSE);
    }
  };
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) throw std::bad_alloc();
  struct Free {
    XML_Parser p;
    ~Free() { XML_ParserFree(p); }
  } free_parser{parser};
  Context ctx{&events, parser, &name, 0, nullptr};
  XML_SetUserData(parser, &ctx);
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
  events.expect(zip.declared_size(name));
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
