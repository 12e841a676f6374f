// The documents shipped with the program, compiled into it: /legal/{name}.
#include "api/routes.hpp"
#include "util/embedded.hpp"

namespace qm::http {

namespace {

// Serves a fixed table of embedded documents by name. The table decides which names are answered
// and with what content type; the bytes come from the embedded legal group.
struct Legal {
  const char* name;
  const char* content_type;
};
constexpr Legal k_legal[] = {
    {"NOTICE", "text/plain; charset=utf-8"},          {"LICENSE", "text/plain; charset=utf-8"},
    {"THIRD_PARTY.md", "text/plain; charset=utf-8"},  {"THIRD_PARTY_LICENSES.txt", "text/plain; charset=utf-8"},
    {"Quillmoor-User-Manual.pdf", "application/pdf"},
};

Response legal_document(AppState&, Request& req) {
  const auto& name = req.param("name");
  for (const auto& doc : k_legal) {
    if (name == doc.name) {
      // A listed name whose bytes are not found ends in the same 404 as an unknown one.
      if (auto bytes = embedded::find(embedded::group_legal(), doc.name))
        return Response::bytes(200, doc.content_type, std::string(*bytes));
    }
  }
  return Response::empty(404);
}

}  // namespace

void register_legal(Router& r) { r.get("/legal/{name}", legal_document); }

}  // namespace qm::http
