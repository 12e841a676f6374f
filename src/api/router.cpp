/*
 * Holds the route rows and picks the one that answers a request. Registration splits each pattern
 * into segments once and refuses a method and pattern pair that is already there. Lookup splits
 * the raw request path in the same way, finds the most literal pattern that fits, then looks for
 * the asked method among the rows of that pattern, and decodes parameters last. A match points
 * into the row vector, so it must not be kept across a later registration, which may move the
 * rows.
 */
#include "api/router.hpp"

#include <stdexcept>

namespace qm::http {

// Empty segments are kept, so "/a/" gives "a" and "" and does not match the pattern "/a". Both ""
// and "/" give no segments.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  if (path.empty() || path == "/") return out;
  if (path.front() == '/') path.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

namespace {
// A parameter fills its whole segment: "{id}" is one, while "{id}.csv" is a literal compared as
// written.
bool is_param(const std::string& seg) { return seg.size() >= 2 && seg.front() == '{' && seg.back() == '}'; }
}  // namespace

void Router::add(std::string method, std::string pattern, Handler handler, std::size_t body_limit) {
  // The texts are compared, not the shapes: "/a/{x}" and "/a/{y}" can both be registered for one
  // method.
  for (const auto& r : routes_)
    if (r.method == method && r.pattern == pattern)
      throw std::logic_error("route registered twice: " + method + " " + pattern);
  Route r;
  r.method = std::move(method);
  // Split before the pattern is moved from on the next line.
  r.segments = split_path(pattern);
  r.pattern = std::move(pattern);
  r.handler = std::move(handler);
  r.body_limit = body_limit;
  routes_.push_back(std::move(r));
}

void Router::post_awaiting(std::string pattern, AsyncHandler h, std::size_t limit) {
  add("POST", std::move(pattern), Handler{}, limit);
  // add() has just appended this row, so back() is it; on a duplicate add() throws and no earlier
  // row is touched.
  routes_.back().async_handler = std::move(h);
}

void Router::websocket(std::string pattern, WsHandler h) {
  for (const auto& r : routes_)
    if (r.method == "GET" && r.pattern == pattern) throw std::logic_error("route registered twice: GET " + pattern);
  Route r;
  r.method = "GET";
  r.segments = split_path(pattern);
  r.pattern = std::move(pattern);
  r.ws_handler = std::move(h);
  routes_.push_back(std::move(r));
}

void Router::post_checked(std::string pattern, Handler h, std::size_t limit, Handler before_body,
                          std::string over_limit_detail) {
  add("POST", std::move(pattern), std::move(h), limit);
  routes_.back().before_body = std::move(before_body);
  routes_.back().over_limit_detail = std::move(over_limit_detail);
}

void Router::mount(const std::string& prefix, const Router& sub) {
  for (const auto& r : sub.routes_) {
    std::string pattern = prefix + r.pattern;
    for (const auto& mine : routes_)
      if (mine.method == r.method && mine.pattern == pattern)
        throw std::logic_error("route registered twice: " + r.method + " " + pattern);
    // The copy brings the handlers, limit and flags along; only the pattern and its segments
    // depend on the prefix.
    Route copy = r;
    copy.pattern = pattern;
    copy.segments = split_path(pattern);
    routes_.push_back(std::move(copy));
  }
}

Match Router::match(std::string_view method, std::string_view path) const {
  // Only absolute paths name a route (the server refuses other targets
  // before its guard; this keeps every caller of the table to that rule).
  if (path.empty() || path.front() != '/') return Match{};
  auto segs = split_path(path);
  // Best path: the one whose first differing segment is literal where others
  // have a parameter (literal segments take precedence, position by position).
  const Route* best = nullptr;
  // Both rows already fit the path, so their segment counts are equal. For "/a/b", "/a/{x}" beats
  // "/{y}/b" because the first segment decides.
  auto better = [](const Route& a, const Route& b) {
    // true when a's pattern is more literal than b's at the first difference
    for (std::size_t i = 0; i < a.segments.size(); ++i) {
      bool pa = is_param(a.segments[i]), pb = is_param(b.segments[i]);
      if (pa != pb) return !pa;
    }
    return false;
  };
  std::vector<const Route*> same_path;
  for (const auto& r : routes_) {
    if (r.segments.size() != segs.size()) continue;
    bool ok = true;
    // Literals are compared with the undecoded text, so "%61" does not match a literal "a".
    for (std::size_t i = 0; i < segs.size() && ok; ++i)
      if (!is_param(r.segments[i]) && r.segments[i] != segs[i]) ok = false;
    if (!ok) continue;
    if (!best || better(r, *best)) best = &r;
  }
  Match m;
  if (!best) return m;
  // Every row with the same pattern shape as the best one shares its path.
  const Route* found = nullptr;
  // The method is looked up only now, so a less literal pattern is not tried instead: with POST
  // "/s/start" and DELETE "/s/{id}", a DELETE of "/s/start" gives MethodNotAllowed.
  for (const auto& r : routes_) {
    if (r.segments == best->segments && r.method == method) found = &r;
  }
  if (!found) {
    m.kind = Match::Kind::MethodNotAllowed;
    return m;
  }
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const auto& s = found->segments[i];
    if (!is_param(s)) continue;
    // Decoding after the split keeps an encoded "/" inside its parameter.
    auto decoded = percent_decode_path(segs[i]);
    if (!decoded) {
      m.kind = Match::Kind::BadPath;
      m.error = "invalid percent-encoding in the path parameter " + s.substr(1, s.size() - 2);
      return m;
    }
    m.params[s.substr(1, s.size() - 2)] = std::move(*decoded);
  }
  m.kind = Match::Kind::Found;
  m.route = found;
  return m;
}

}  // namespace qm::http
