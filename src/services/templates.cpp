#include "services/templates.hpp"

#include "error.hpp"

namespace qm {

std::optional<std::string> template_id_for_model_type(std::string_view) { return std::nullopt; }

std::vector<std::string> create_model_from_template(const std::string& template_id, const std::filesystem::path&,
                                                    const std::optional<std::string>&) {
  throw ApiError::bad_request("Unknown template: " + template_id);
}

Json apply_template_to_project(const ProjectStore&, const std::string& template_id, const std::string&) {
  throw ApiError::bad_request("Unknown template: " + template_id);
}

std::filesystem::path find_example_project_dir(const std::filesystem::path& resource_dir) {
  return resource_dir / "examples" / "simple_lumped_hbv";
}

}  // namespace qm
