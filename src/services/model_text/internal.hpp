// What the parts of the model text reader share.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "services/model_text.hpp"

namespace qm::model_text::detail {

// Reads the model's files anew, nothing kept (read_model keeps the reads).
std::shared_ptr<const Model> read_model_files(const std::filesystem::path& dir, std::string_view stem,
                                              const std::filesystem::path& root);

// Reads the header of an EnSim table's text into the series `t` (its
// variables, start, step and count of records); leaves `t.header` unset when
// the header is incomplete.
void read_ensim_table(std::string_view text, Series& t);

}  // namespace qm::model_text::detail
