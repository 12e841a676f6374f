// The import of an uploaded table with the process-wide model file lock held
// for its writes only: the upload is read and checked without it, so a slow
// import never holds up the saves of other projects.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "services/data_pipeline/quality.hpp"

namespace qm::data_pipeline {

// import_table_to_project, `write_lock` (when given) held only while
// data/<stem>.csv and its provenance file are written.
ImportResult import_table_to_project(const project_store::ProjectStore& store, const std::string& project_id,
                                     std::string_view upload_name, std::string_view bytes, const ImportMapping& mapping,
                                     std::mutex* write_lock);

}  // namespace qm::data_pipeline
