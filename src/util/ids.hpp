// UUID version 4 ids. Ids from outside are accepted only in canonical form
// (lower-case hex, 8-4-4-4-12, version 4, RFC variant) before they are ever
// joined into a path.
#pragma once

#include <string>
#include <string_view>

namespace qm {

std::string new_uuid_v4();
bool is_canonical_uuid_v4(std::string_view text);

}  // namespace qm
