// An apply of a scenario to a project's model files is all or nothing: it
// names the files it writes in a journal in the project's record folder
// before it writes them, and notes when all are written. A start-up that
// finds a journal puts every file back from the apply's backup (or removes
// a file the scenario added), or, when all were written, finishes the apply
// by marking the scenario applied.
#pragma once

#include <cstddef>

namespace qm::scenarios {

class ScenarioService;

// Start-up, before any request. Returns how many interrupted applies were
// found; one that cannot be finished is logged and its journal kept.
std::size_t finish_interrupted_applies(const ScenarioService& service);

}  // namespace qm::scenarios
