#include "services/model_text/encoding.hpp"

namespace qm::model_text {

namespace {

void place(Json& j, const Place& at) {
  j["file"] = at.file;
  j["line"] = at.line;
}

Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json model_facts_json(const Model& m) {
  Json out = Json::object();
  out["stem"] = m.stem;
  Json subbasins = Json::array();
  for (const auto& s : m.subbasins) {
    Json j = {{"id", s.id},
              {"name", s.name},
              {"downstream_id", s.downstream_id},
              {"profile", s.profile},
              {"gauged", s.gauged}};
    place(j, s.at);
    subbasins.push_back(std::move(j));
  }
  out["subbasins"] = std::move(subbasins);
  Json hrus = Json::array();
  for (const auto& h : m.hrus) {
    Json j = {{"id", h.id},
              {"subbasin_id", h.subbasin_id},
              {"area", h.area},
              {"latitude", h.latitude},
              {"longitude", h.longitude},
              {"land_use", h.land_use},
              {"vegetation", h.vegetation},
              {"soil_profile", h.soil_profile}};
    place(j, h.at);
    hrus.push_back(std::move(j));
  }
  out["hrus"] = std::move(hrus);
  Json reservoirs = Json::array();
  for (const auto& r : m.reservoirs) {
    Json j = {{"name", r.name}, {"subbasin_id", r.subbasin_id}};
    place(j, r.at);
    reservoirs.push_back(std::move(j));
  }
  out["reservoirs"] = std::move(reservoirs);
  Json gauges = Json::array();
  for (const auto& g : m.gauges) {
    Json j = {{"name", g.name}, {"latitude", opt(g.latitude)}, {"longitude", opt(g.longitude)}};
    place(j, g.at);
    gauges.push_back(std::move(j));
  }
  out["gauges"] = std::move(gauges);
  Json groups = Json::array();
  for (const auto& g : m.hru_groups) {
    Json j = {{"name", g.name}, {"hrus", g.hru_ids}};
    place(j, g.at);
    groups.push_back(std::move(j));
  }
  out["hru_groups"] = std::move(groups);
  Json processes = Json::array();
  for (const auto& p : m.processes) {
    Json j = {{"process", p.process}, {"algorithm", p.algorithm}, {"from", p.from}, {"to", p.to}};
    place(j, p.at);
    processes.push_back(std::move(j));
  }
  out["processes"] = std::move(processes);
  out["files_read"] = m.read;
  Json not_read = Json::array();
  for (const auto& r : m.references)
    if (r.status != RefStatus::ok)
      not_read.push_back({{"target", r.target},
                          {"from", r.from.empty() ? Json(nullptr) : Json(r.from)},
                          {"line", r.line ? Json(r.line) : Json(nullptr)},
                          {"reason", status_name(r.status)}});
  out["not_read"] = std::move(not_read);
  return out;
}

}  // namespace qm::model_text
