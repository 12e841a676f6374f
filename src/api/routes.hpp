// The route table: each area registers its rows in src/api/routes/<area>.cpp
// behind one register_<area>(Router&), and build_api_router() calls them in
// the order of routes.cpp.
#pragma once

#include "api/router.hpp"

namespace qm::http {

void register_health(Router& r);          // routes/frame.cpp
void register_projects(Router& r);        // routes/projects.cpp
void register_output_options(Router& r);  // routes/output_options.cpp
void register_models(Router& r);          // routes/models.cpp
void register_templates(Router& r);       // routes/templates.cpp
void register_settings(Router& r);        // routes/settings.cpp
void register_execution(Router& r);       // routes/execution.cpp
void register_calibration(Router& r);     // routes/calibration.cpp
void register_sensitivity(Router& r);     // routes/sensitivity.cpp
void register_results(Router& r);         // routes/results.cpp
void register_statistics(Router& r);      // routes/statistics.cpp
void register_scenarios(Router& r);       // routes/scenarios.cpp
void register_utilities(Router& r);       // routes/frame.cpp
void register_diagnostics(Router& r);     // routes/diagnostics.cpp
void register_reports(Router& r);         // routes/reports.cpp
void register_legal(Router& r);           // routes/legal.cpp
void register_project_data(Router& r);    // routes/project_data.cpp

// Every area's rows, in the table's order (the server adds the fallback).
Router build_api_router();

}  // namespace qm::http
