// Start-up recovery of the output folders of runs that a crash cut short,
// and the bounds of a run's kept output and of its log pages.
#include <algorithm>

#include "services/execution.hpp"
#include "services/execution/encoding.hpp"
#include "services/execution/output_recovery.hpp"
#include "services/model_location.hpp"
#include "services/project_store.hpp"
#include "util/log.hpp"

namespace qm::execution {

// An active stored status alone does not prove a cut, since a run the service still carries has
// one too; such a run is passed over. Records are only read here, and the count covers just the
// runs whose output was put back.
std::size_t recover_interrupted_runs(ExecutionService& service) {
  auto logger = log::get("quillmoor_lib::services::execution");
  const RunStore store(service.projects());
  std::size_t recovered = 0;
  for (const auto& project_id : store.project_ids()) {
    std::optional<std::filesystem::path> output_dir;
    for (const auto& r : store.read(project_id)) {
      if (!is_active_status(r.status) || service.live_run(r.execution_id)) continue;
      try {
        // Located at the first interrupted run that needs it, then reused for the project's
        // others. A failure here costs that run a warning, and the next one tries again.
        if (!output_dir) output_dir = locate_model(*service.projects(), project_id).output_dir;
        if (!recover_interrupted_output(*output_dir, r.execution_id)) continue;
        ++recovered;
        logger->warn("Run {} of project {} was cut short: its output folder holds the output from before it again",
                     r.execution_id, project_id);
      } catch (const std::exception& e) {
        logger->warn("Could not put back the output from before the interrupted run {}: {}", r.execution_id, e.what());
      }
    }
  }
  return recovered;
}

std::string kept_output_line(const std::string& line) {
  if (line.size() <= k_max_kept_line_bytes) return line;
  // Steps back over UTF-8 continuation bytes so that no character is split: if the limit falls on
  // the third byte of a character, cut moves back two and the whole character counts as not kept.
  std::size_t cut = k_max_kept_line_bytes;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return line.substr(0, cut) + " \u2026 (" + std::to_string(line.size() - cut) + " more bytes of this line not kept)";
}

Json run_log_page_json(const RunLog& log, std::size_t offset, std::optional<std::size_t> limit) {
  // Of 10 lines, offset 8 with limit 5 gives 8 to 10, and offset 12 an empty page. Taking the
  // minimum before adding keeps a huge limit from overflowing.
  const std::size_t from = std::min(offset, log.lines.size());
  const std::size_t to = limit ? from + std::min(*limit, log.lines.size() - from) : log.lines.size();
  RunLog page{log.execution_id, log.stamp, {}};
  page.lines.assign(log.lines.begin() + static_cast<std::ptrdiff_t>(from),
                    log.lines.begin() + static_cast<std::ptrdiff_t>(to));
  Json out = run_log_json(page);
  // The ids count from the start of the whole log.
  for (std::size_t i = 0; i < out.size(); ++i) out[i]["id"] = log.execution_id + "-" + std::to_string(from + i);
  return out;
}

}  // namespace qm::execution
