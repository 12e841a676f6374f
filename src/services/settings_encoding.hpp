// The JSON of the settings answers: the one place that turns the typed
// values of services/settings.hpp into what clients read (the stored form of
// settings.json is the settings store's).
#pragma once

#include "services/settings.hpp"
#include "util/json.hpp"

namespace qm {

// {"success": true, "preferences"}
Json settings_import_json(const SettingsImportResult& result);
// The document as stored.
Json settings_export_json(const SettingsExport& exported);
// {"preferences"}
Json default_settings_view_json(const DefaultSettingsView& view);
// {"success", "message", "version"?, "path"?}
Json executable_test_json(const ExecutableTest& test);
// {"url", "instructions", "platform", "expected_location"}
Json executable_help_json(const ExecutableHelp& help);
// {"available", "path"?, "version"?, "message", "download_info"?, "configured_path"?, "detected"?}
Json executable_details_json(const ExecutableDetails& details);
// {"status", "timestamp", "summary"}
Json executables_health_json(const ExecutablesHealth& health);
// {"raven", "ostrich", "system", "preferences"}
Json settings_view_json(const SettingsView& view);

}  // namespace qm
