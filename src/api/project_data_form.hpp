// The upload form of the data import routes and the typed options read
// from its text fields.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "api/http.hpp"
#include "services/data_pipeline.hpp"
#include "services/tabular.hpp"

namespace qm::http {

// The largest uploaded file, and the largest body of an upload request
// (the file and room for the other fields).
inline constexpr std::size_t k_max_upload_file = 20'971'520;
inline constexpr std::size_t k_upload_body_limit = k_max_upload_file + 65'536;

struct UploadForm {
  std::string file_name;                      // the "file" part's filename, "upload.csv" when it has none
  std::string bytes;                          // undecoded
  std::map<std::string, std::string> fields;  // the other parts, decoded as text
};

// How an upload is mapped to a series.
using ColumnMapping = data_pipeline::ColumnMapping;

// parse_multipart (api/http.hpp) taking the request's body: the largest
// part's data is the body's own string instead of a copy (an upload is not
// held twice). The body is empty afterwards.
std::vector<FormPart> take_multipart(Request& req);

// Reads the request's multipart body, taking it: the file's bytes are the
// body's own (the request's body is empty afterwards). Throws ApiError.
UploadForm read_upload_form(Request& req);
tabular::ParseOptions parse_options_from_form(const std::map<std::string, std::string>& fields);
ColumnMapping column_mapping_from_form(const std::map<std::string, std::string>& fields);

}  // namespace qm::http
