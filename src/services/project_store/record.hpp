// The written form of a Project record: what metadata.json and the
// workspace file tarnlight-project.json hold. The project answers give the
// same form (services/project_store/encoding.hpp).
#pragma once

#include "services/project_store.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace qm::project_store {

// Keys in field order, absent optional fields left out, timestamps as
// RFC 3339 with "+00:00".
Json serialize_project(const Project& project);
// A timestamp as the project record writes it (a JSON string).
Json project_timestamp_value(Timestamp ts);

}  // namespace qm::project_store
