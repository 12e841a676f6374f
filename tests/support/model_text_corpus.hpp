// The model-text conformance cases of tests/data/model_text: each case a
// folder of model files and its case.json (see the README there). A case is
// copied to a temporary folder with its links made, as Raven would find it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace qm::test::corpus {

namespace fs = std::filesystem;

struct Case {
  std::string name;
  nlohmann::json meta;
  fs::path dir;        // the copy
  fs::path model_dir;  // the folder of its .rvi: the project folder
  std::string stem;
  std::string model_prefix;  // the model folder relative to the case folder, with "/" ("" or "project/")

  // A label of the model reader (relative to the model folder, or absolute)
  // as a path relative to the case folder.
  std::string case_path(const std::string& label) const {
    if (label.empty()) return label;
    fs::path p(label);
    if (p.is_absolute()) {
      std::error_code ec;
      auto canon_dir = fs::weakly_canonical(dir, ec);
      return fs::relative(fs::weakly_canonical(p, ec), canon_dir, ec).generic_string();
    }
    return fs::path(model_prefix + label).lexically_normal().generic_string();
  }
};

inline std::vector<std::string> case_names() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(source_dir() / "tests/data/model_text"))
    if (e.is_directory() && fs::exists(e.path() / "case.json")) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

inline Case open_case(const std::string& name, const fs::path& into) {
  Case c;
  c.name = name;
  const fs::path src = source_dir() / "tests/data/model_text" / name;
  std::ifstream in(src / "case.json");
  c.meta = nlohmann::json::parse(in);
  c.dir = into / name;
  fs::create_directories(c.dir);
  fs::copy(src, c.dir, fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(c.dir))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  for (const auto& l : c.meta.value("links", nlohmann::json::array()))
    fs::create_directory_symlink(l["target"].get<std::string>(), c.dir / l["path"].get<std::string>());
  const fs::path rvi = c.meta["rvi"].get<std::string>();
  c.model_dir = (c.dir / rvi).parent_path();
  c.stem = rvi.stem().string();
  c.model_prefix = rvi.parent_path().empty() ? "" : rvi.parent_path().generic_string() + "/";
  return c;
}

}  // namespace qm::test::corpus
