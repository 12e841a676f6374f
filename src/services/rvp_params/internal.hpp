// What the .rvp reader's files share: the cells of a table line, and the
// parameters of a document read with where each cell is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "services/rvp_params.hpp"

namespace qm::rvp_params::detail {

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// The cells of a parameter table line as offsets into it.
void split_fields_into(std::string_view text, Spans& out);

struct ParseResult {
  std::vector<RvpParameter> params;
  std::unordered_map<std::string, std::uint32_t> index;
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> by_line;
};

// The parameters of the lines, each with its cells (and, with
// `want_by_line`, the cells of each line). `only`: when given, the
// upper-case names whose cells are wanted; the cells of other parameters are
// not built.
void parse_into(const std::vector<std::string>& lines, ParseResult& r, bool want_by_line,
                const std::unordered_set<std::string>* only = nullptr);

// The file's name for messages ("rvp" when it has none that reads).
std::string file_label(const RvpDocument& doc);

}  // namespace qm::rvp_params::detail
