// The route table: every area of the API, in the order its rows are added.
// Literal segments win over parameters whatever the order; the order decides
// which of two rows with the same shape is met first, and it is the
// checklist of what the server answers.
#include "api/routes.hpp"

namespace qm::http {

Router build_api_router() {
  Router router;
  register_health(router);
  register_projects(router);
  register_output_options(router);
  register_models(router);
  register_templates(router);
  register_settings(router);
  register_execution(router);
  register_calibration(router);
  register_sensitivity(router);
  register_results(router);
  register_statistics(router);
  register_scenarios(router);
  register_utilities(router);
  register_diagnostics(router);
  register_reports(router);
  register_project_data(router);
  register_legal(router);
  return router;
}

}  // namespace qm::http
