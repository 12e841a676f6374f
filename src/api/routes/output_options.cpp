// Output-option rows: what a project's .rvi enables and the presets.
#include <mutex>

#include "api/routes.hpp"
#include "services/output_options.hpp"
#include "services/output_options/encoding.hpp"

namespace qm::http {

namespace {

Response api_get_output_options(AppState& state, Request& req) {
  return Response::json(output_options::project_output_options_json(
      output_options::project_output_options(*state.projects, req.param("project_id"))));
}

struct PresetBody {
  std::string preset_id;
  bool enabled = true;  // false switches the preset's outputs off
};

Response api_apply_output_preset(AppState& state, Request& req) {
  PresetBody body = read_json_record(req, [](const json::Parsed& parsed) {
    json::RecordReader r(parsed.value, "PresetBody", &parsed);
    PresetBody b;
    b.preset_id = r.required_string("preset_id");
    b.enabled = r.optional_bool("enabled").value_or(true);
    r.finish();
    return b;
  });
  // The .rvi is read, rebuilt and written as one step among the model-file writers.
  std::lock_guard lock(state.model_file_lock->mutex);
  return Response::json(output_options::applied_output_preset_json(
      output_options::apply_output_preset(*state.projects, req.param("project_id"), body.preset_id, body.enabled)));
}

}  // namespace

void register_output_options(Router& r) {
  r.get("/api/projects/{project_id}/output-options", api_get_output_options);
  r.post("/api/projects/{project_id}/output-options/apply-preset", api_apply_output_preset);
}
}  // namespace qm::http
