// Raven does not check its own writes: on a full or read-only disk it cuts
// or skips its output files and still reports success. These checks come
// before a run starts (the output folder can be written, its disk has room)
// and after Raven says it succeeded (each table it wrote is whole, and the
// hydrographs cover the simulated period).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::execution {

// The room a run asks for beyond the size of the output it replaces.
inline constexpr std::uintmax_t k_run_space_margin = 1024 * 1024;

// Why a run cannot write its output, as a message that says what to do; none
// when the folder (made when missing) takes a file and its disk has room for
// about as much as the folder holds now plus k_run_space_margin.
std::optional<std::string> output_folder_problem(const std::filesystem::path& output_dir);

// Why the output of a run that Raven reports as successful is not whole; none
// when it is. `started` is the time just before Raven started: only files
// written since count as the run's. The hydrograph rows are compared with
// the period of <stem>.rvi of `model_dir`.
std::optional<std::string> incomplete_output_problem(const std::filesystem::path& output_dir,
                                                     const std::filesystem::path& model_dir, std::string_view stem,
                                                     std::filesystem::file_time_type started);

// "1.5 MB": a size for messages.
std::string size_text(std::uintmax_t bytes);

}  // namespace qm::execution
