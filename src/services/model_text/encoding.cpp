/*
 * Turns the facts of a read model into JSON in two ways: one builds a value tree, the other
 * appends text straight to a string. Both walk the model's lists in the same order and share one
 * filter for observation stations, while the list of references that were not read is filtered
 * separately in each. A key added, dropped or moved in one must be changed at the same spot in the
 * other, or their bytes differ. Neither changes the model.
 */
#include "services/model_text/encoding.hpp"

namespace qm::model_text {

namespace {

// Called after an object's own keys are set, so that "file" and "line" come last, where
// FactsWriter::place also puts them.
void place(Json& j, const Place& at) {
  j["file"] = at.file;
  j["line"] = at.line;
}

// A gauge whose block gave no coordinate gets null rather than 0, which would be a real latitude
// or longitude.
Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// The hydrograph observation blocks whose first line names a station after "#".
std::vector<const DataBlock*> named_stations(const Model& m) {
  std::vector<const DataBlock*> out;
  for (const auto& b : m.observations)
    if (b.variable == "HYDROGRAPH" && !b.station.empty()) out.push_back(&b);
  return out;
}

}  // namespace

Json model_facts_json(const Model& m) {
  Json out = Json::object();
  out["stem"] = m.stem;
  // Starting from an array rather than a default value makes a model without subbasins give [], as
  // FactsWriter::objects does for an empty vector.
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
  Json stations = Json::array();
  for (const DataBlock* b : named_stations(m)) {
    Json j = {{"subbasin_id", b->subbasin_id}, {"name", b->station}};
    place(j, b->at);
    stations.push_back(std::move(j));
  }
  out["observation_stations"] = std::move(stations);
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

namespace {

// The facts' text written piece by piece, the same bytes json::dump gives
// for model_facts_json: keys in the same order, strings and numbers as
// dump() writes them.
class FactsWriter {
 public:
  // The writer and out_ append to the same string, so quoted text and raw punctuation land in call
  // order. The string must outlive this object.
  explicit FactsWriter(std::string& out) : out_(out), w_(out) {}

  // Each call must be followed by exactly one value, after which first_ has to be false again, or
  // the next key loses its comma. From open(), str("stem", "a") writes {"stem":"a" and the next
  // key then starts with a comma.
  void key(std::string_view name) {
    comma();
    w_.key(name);
    first_ = true;  // the value follows without a comma
  }
  void str(std::string_view name, std::string_view value) {
    key(name);
    w_.string(value);
    first_ = false;
  }
  void num(std::string_view name, double value) {
    key(name);
    w_.number(value);
    first_ = false;
  }
  void opt_num(std::string_view name, const std::optional<double>& value) {
    key(name);
    if (value)
      w_.number(*value);
    else
      out_.append("null");
    first_ = false;
  }
  void whole(std::string_view name, std::size_t value) {
    key(name);
    out_.append(std::to_string(value));
    first_ = false;
  }
  void flag(std::string_view name, bool value) {
    key(name);
    out_.append(value ? "true" : "false");
    first_ = false;
  }
  // Commas between elements come from the index, not from first_: two values give ["a","b"] and
  // none gives [].
  void strings(std::string_view name, const std::vector<std::string>& values) {
    key(name);
    out_.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) out_.push_back(',');
      w_.string(values[i]);
    }
    out_.push_back(']');
    first_ = false;
  }
  void place(const Place& at) {
    str("file", at.file);
    whole("line", at.line);
  }
  // An array of objects, one written by `item` for each element.
  template <class T, class F>
  void objects(std::string_view name, const std::vector<T>& items, F&& item) {
    key(name);
    out_.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out_.push_back(',');
      out_.push_back('{');
      first_ = true;
      item(items[i]);
      out_.push_back('}');
    }
    out_.push_back(']');
    first_ = false;
  }
  // After a value written straight into the text.
  void close_value() { first_ = false; }
  void open() {
    out_.push_back('{');
    first_ = true;
  }
  void close() {
    out_.push_back('}');
    first_ = false;
  }

 private:
  void comma() {
    if (!first_) out_.push_back(',');
  }
  std::string& out_;
  json::TextWriter w_;
  bool first_ = true;
};

}  // namespace

std::string model_facts_text(const Model& m) {
  std::string out;
  // A size estimate to save regrowth, not a limit: 10 subbasins, 100 HRUs and 20 processes reserve
  // 256 + 1600 + 24000 + 3200 = 29056 bytes.
  out.reserve(256 + m.subbasins.size() * 160 + m.hrus.size() * 240 + m.processes.size() * 160);
  FactsWriter f(out);
  f.open();
  f.str("stem", m.stem);
  f.objects("subbasins", m.subbasins, [&](const Subbasin& s) {
    f.str("id", s.id);
    f.str("name", s.name);
    f.str("downstream_id", s.downstream_id);
    f.str("profile", s.profile);
    f.flag("gauged", s.gauged);
    f.place(s.at);
  });
  f.objects("hrus", m.hrus, [&](const Hru& h) {
    f.str("id", h.id);
    f.str("subbasin_id", h.subbasin_id);
    f.num("area", h.area);
    f.num("latitude", h.latitude);
    f.num("longitude", h.longitude);
    f.str("land_use", h.land_use);
    f.str("vegetation", h.vegetation);
    f.str("soil_profile", h.soil_profile);
    f.place(h.at);
  });
  f.objects("reservoirs", m.reservoirs, [&](const Reservoir& r) {
    f.str("name", r.name);
    f.str("subbasin_id", r.subbasin_id);
    f.place(r.at);
  });
  f.objects("gauges", m.gauges, [&](const Gauge& g) {
    f.str("name", g.name);
    f.opt_num("latitude", g.latitude);
    f.opt_num("longitude", g.longitude);
    f.place(g.at);
  });
  // The temporary vector lives until this call ends, which covers every use of its pointers.
  f.objects("observation_stations", named_stations(m), [&](const DataBlock* b) {
    f.str("subbasin_id", b->subbasin_id);
    f.str("name", b->station);
    f.place(b->at);
  });
  f.objects("hru_groups", m.hru_groups, [&](const HruGroup& g) {
    f.str("name", g.name);
    f.strings("hrus", g.hru_ids);
    f.place(g.at);
  });
  f.objects("processes", m.processes, [&](const Process& p) {
    f.str("process", p.process);
    f.str("algorithm", p.algorithm);
    // Both are arrays even for a single name, and a process line without these words gives [] for
    // each.
    f.strings("from", p.from);
    f.strings("to", p.to);
    f.place(p.at);
  });
  f.strings("files_read", m.read);
  // Pointers avoid copying the references and keep their reading order, which the tree version
  // follows too.
  std::vector<const Reference*> not_read;
  for (const auto& r : m.references)
    if (r.status != RefStatus::ok) not_read.push_back(&r);
  f.objects("not_read", not_read, [&](const Reference* r) {
    f.str("target", r->target);
    f.key("from");
    if (r->from.empty())
      out.append("null");
    else
      json::TextWriter(out).string(r->from);
    f.close_value();
    f.key("line");
    out.append(r->line ? std::to_string(r->line) : std::string("null"));
    f.close_value();
    f.str("reason", status_name(r->status));
  });
  f.close();
  return out;
}

}  // namespace qm::model_text
