/*
 * Turns the raw text of a request into values a route can use, and builds the answers sent back.
 * JSON bodies pass a Content-Type check and then the strict reader; multipart forms go through
 * find_parts, which records only offsets, so that one caller copies the data and the other moves
 * most of it out of the request. A query string is split and decoded once, when a QueryReader is
 * built; its getters then look fields up, and finish has to come after them to report absent ones.
 * JSON and query faults leave as ApiError, multipart faults as std::runtime_error.
 */
#include "api/http.hpp"

#include <cctype>
#include <charconv>

#include "util/text.hpp"

namespace qm::http {

// The casts matter: std::tolower is undefined for negative values, which bytes from 128 up become
// where char is signed.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::optional<std::string> request_target_path(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  for (std::string_view scheme : {"http://", "https://"}) {
    if (path.substr(0, scheme.size()) != scheme) continue;
    auto slash = path.find('/', scheme.size());
    return slash == std::string_view::npos ? std::string("/") : std::string(path.substr(slash));
  }
  if (path.empty() || path.front() != '/') return std::nullopt;
  return std::string(path);
}

// The view points into this request's headers, so it must not be used after they change or the
// request is gone.
std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

const std::string& Request::param(const std::string& name) const {
  // Static, because the caller gets a reference that must outlive this call.
  static const std::string k_empty;
  auto it = params.find(name);
  return it == params.end() ? k_empty : it->second;
}

Response Response::json(const Json& value, int status) {
  Response r;
  r.status = status;
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = json::dump(value);
  return r;
}

Response Response::text(int status, std::string body) {
  Response r;
  r.status = status;
  r.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
  r.body = std::move(body);
  return r;
}

Response Response::empty(int status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::bytes(int status, std::string content_type, std::string body) {
  Response r;
  r.status = status;
  r.headers.push_back({"Content-Type", std::move(content_type)});
  r.body = std::move(body);
  return r;
}

// Leaves `body` empty and shares ownership of the text, which therefore lives at least as long as
// the response. With a null pointer, body_bytes falls back to the empty `body`.
Response Response::shared(int status, std::string content_type, std::shared_ptr<const std::string> body) {
  Response r;
  r.status = status;
  r.headers.push_back({"Content-Type", std::move(content_type)});
  r.shared_body = std::move(body);
  return r;
}

// Overwrites the first header of that name in any letter case and keeps its spelling, so a
// Content-Type already put in by json, text, bytes or shared is replaced and not doubled.
void Response::set_header(std::string name, std::string value) {
  for (auto& h : headers)
    if (iequals(h.name, name)) {
      h.value = std::move(value);
      return;
    }
  headers.push_back({std::move(name), std::move(value)});
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

bool is_json_content_type(std::string_view ct) {
  auto semi = ct.find(';');
  std::string_view mime = ct.substr(0, semi);
  while (!mime.empty() && mime.back() == ' ') mime.remove_suffix(1);
  while (!mime.empty() && mime.front() == ' ') mime.remove_prefix(1);
  std::string lower;
  for (char c : mime) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "application/json") return true;
  // "application/" has 12 characters and "+json" 5, so a size above 17 demands at least one
  // character between them: "application/+json" is refused, "application/a+json" accepted.
  if (lower.rfind("application/", 0) == 0 && lower.size() > 17 && lower.ends_with("+json")) return true;
  return false;
}

// The type is judged before the body is read, so a malformed body with the wrong type gives 415,
// not 400. Syntax errors become ApiError here, which leaves read_json_record's own catch to the
// errors of `fit`.
json::Parsed parse_json_body(const Request& req) {
  auto ct = req.header("content-type");
  if (!ct || !is_json_content_type(*ct))
    throw ApiError::refused(415, "Expected request with `Content-Type: application/json`");
  try {
    return json::parse_strict(req.body);
  } catch (const JsonError& e) {
    throw ApiError::refused(400, "Failed to parse the request body as JSON: " + e.text());
  }
}

Json json_body(const Request& req) { return parse_json_body(req).value; }

// Throws JsonError and not ApiError, so that a call from within the `fit` of read_json_record ends
// as its 422 refusal.
void refuse_repeated_field(const json::Parsed& parsed, const char* key) {
  if (!parsed.has_duplicate("", key)) return;
  JsonError e(std::string("duplicate field `") + key + "`", parsed.end_line, parsed.end_column);
  e.syntax = false;
  throw e;
}

namespace {
// Gives -1 for anything but a hex digit; callers test both digits before they combine them.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Expects one segment already split at the slashes: "%2F" decodes to 2 * 16 + 15 = 47, a slash
// that then counts as data. Decoding a whole path would mix such slashes with the separators.
std::optional<std::string> percent_decode_path(std::string_view seg) {
  std::string out;
  out.reserve(seg.size());
  for (std::size_t i = 0; i < seg.size(); ++i) {
    if (seg[i] == '%') {
      // Both digits must lie inside the segment: "%41" has size 3 and passes with i = 0, "%4" has
      // size 2 and is refused.
      if (i + 2 >= seg.size()) return std::nullopt;
      int hi = hex_value(seg[i + 1]), lo = hex_value(seg[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(seg[i]);
    }
  }
  // Tested on the finished text, since one character can be spread over several escapes, as in
  // "%C3%A9".
  if (!text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::string decode_query_component(std::string_view text) {
  // Plus signs are replaced before the escapes are decoded, so an escaped plus survives: "a+b%2Bc"
  // becomes "a b+c".
  std::string plus(text);
  for (auto& c : plus)
    if (c == '+') c = ' ';
  std::string out;
  out.reserve(plus.size());
  for (std::size_t i = 0; i < plus.size(); ++i) {
    // An escape that is cut short or has a bad digit falls through to the plain copy below, so
    // "100%" stays "100%".
    if (plus[i] == '%' && i + 2 < plus.size()) {
      int hi = hex_value(plus[i + 1]), lo = hex_value(plus[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus[i]);
  }
  return text::to_valid_utf8(out);
}

QueryReader::QueryReader(const Request& req) : QueryReader(std::string_view(req.query)) {}

// Splits at "&" and at the first "=" before decoding, so escaped separators stay data:
// "a=1&&b=x%3Dy=z" gives a = "1" and b = "x=y=z", the empty item being skipped. A bare "flag" gets
// an empty value, and an empty key is kept.
QueryReader::QueryReader(std::string_view q) {
  std::size_t start = 0;
  while (start < q.size()) {
    auto end = q.find('&', start);
    if (end == std::string_view::npos) end = q.size();
    auto item = q.substr(start, end - start);
    if (!item.empty()) {
      auto eq = item.find('=');
      std::string key = decode_query_component(item.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : decode_query_component(item.substr(eq + 1));
      pairs_.emplace_back(std::move(key), std::move(value));
    }
    start = end + 1;
  }
}

void QueryReader::fail(const std::string& message) const {
  throw ApiError::refused(400, "Failed to deserialize query string: " + message);
}

// Returns null for an absent key. It scans on after a match in order to refuse a repeated one, so
// repeats matter only for keys that are asked for; unknown keys pass unnoticed. The pointer stays
// good because pairs_ is filled only in the constructor.
const std::string* QueryReader::find(std::string_view key) {
  const std::string* found = nullptr;
  for (const auto& [k, v] : pairs_) {
    if (k == key) {
      if (found) fail("duplicate field `" + std::string(key) + "`");
      found = &v;
    }
  }
  return found;
}

std::optional<std::string> QueryReader::optional_string(std::string_view key) {
  const std::string* v = find(key);
  if (!v) return std::nullopt;
  return *v;
}

// An absent key is only noted here and an empty string returned, so the result must not be relied
// on until finish has run. A bad value in another field is thus reported ahead of a missing one.
std::string QueryReader::required_string(std::string_view key) {
  const std::string* v = find(key);
  if (!v) {
    missing_.emplace_back(key);
    return {};
  }
  return *v;
}

// Only the exact lower-case words count; an empty value, as from a bare key, is refused too.
std::optional<bool> QueryReader::optional_bool(std::string_view key) {
  const std::string* v = find(key);
  if (!v) return std::nullopt;
  if (*v == "true") return true;
  if (*v == "false") return false;
  fail("provided string was not `true` or `false`");
}

std::optional<double> QueryReader::optional_number(std::string_view key) {
  const std::string* v = find(key);
  if (!v) return std::nullopt;
  double d;
  auto r = std::from_chars(v->data(), v->data() + v->size(), d);
  // The end pointer has to reach the end of the text, otherwise "1.5x" would pass as 1.5. d has no
  // value until this test succeeds.
  if (v->empty() || r.ec != std::errc() || r.ptr != v->data() + v->size()) fail("invalid float literal");
  return d;
}

std::optional<std::int64_t> QueryReader::optional_integer(std::string_view key) {
  const std::string* v = find(key);
  if (!v) return std::nullopt;
  std::int64_t n;
  const char* b = v->data();
  if (!v->empty() && *b == '+') ++b;
  auto r = std::from_chars(b, v->data() + v->size(), n);
  if (v->empty()) fail("cannot parse integer from empty string");
  if (r.ec != std::errc() || r.ptr != v->data() + v->size()) fail("invalid digit found in string");
  return n;
}

std::optional<std::uint64_t> QueryReader::optional_unsigned(std::string_view key) {
  const std::string* v = find(key);
  if (!v) return std::nullopt;
  if (v->empty()) fail("cannot parse integer from empty string");
  const char* b = v->data();
  const char* e = b + v->size();
  // std::from_chars accepts no leading plus, so it is stepped over. A lone "+" then leaves b == e
  // and is refused as a bad digit.
  if (*b == '+') ++b;
  std::uint64_t n;
  if (b == e || *b == '-') fail("invalid digit found in string");
  auto r = std::from_chars(b, e, n);
  // 18446744073709551616, one above the largest value, ends here and not in the message about
  // digits.
  if (r.ec == std::errc::result_out_of_range) fail("number too large to fit in target type");
  if (r.ec != std::errc() || r.ptr != e) fail("invalid digit found in string");
  return n;
}

// Call it after the last required_string. Of several missing fields it names the one asked for
// first.
void QueryReader::finish() {
  if (!missing_.empty()) fail("missing field `" + missing_.front() + "`");
}

namespace {
std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Value of a parameter such as name="x" inside a header value.
std::optional<std::string> header_param(std::string_view value, std::string_view name) {
  // Walks the items between semicolons. An item without "=", such as the leading form-data, is
  // passed over, and the first match wins.
  std::size_t pos = 0;
  while (pos < value.size()) {
    auto semi = value.find(';', pos);
    auto item = trim_ws(value.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos));
    auto eq = item.find('=');
    if (eq != std::string_view::npos && iequals(trim_ws(item.substr(0, eq)), name)) {
      auto v = trim_ws(item.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string out;
        // Browsers write a quote in a name as %22 and keep a backslash as it
        // is (C:\\exports\\X.tb0); only a backslash before a quote escapes it.
        for (std::size_t i = 1; i + 1 < v.size(); ++i) {
          // The bound i + 2 < v.size() leaves out the closing quote, so a value ending in a
          // backslash, as in "C:\dir\", keeps it.
          if (v[i] == '\\' && v[i + 1] == '"' && i + 2 < v.size()) ++i;
          out.push_back(v[i]);
        }
        return out;
      }
      return std::string(v);
    }
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  return std::nullopt;
}

bool is_multipart_with_boundary(const Request& req) {
  auto ct = req.header("content-type");
  if (!ct) return false;
  std::string_view v = *ct;
  auto semi = v.find(';');
  std::string_view type = v.substr(0, semi);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  if (!iequals(type, "multipart/form-data") || semi == std::string_view::npos) return false;
  // Lower case serves only to find the name. The boundary itself is case-sensitive, and find_parts
  // takes it from the unchanged header.
  const std::string params = text::lower_ascii(v.substr(semi));
  auto b = params.find("boundary=");
  // "boundary=" is 9 characters long, so b + 9 < size means that at least one character follows
  // it.
  return b != std::string::npos && b + 9 < params.size();
}

namespace {

// A part as read: its headers, and where its data lies in the body.
struct PartPlace {
  FormPart part;  // without its data
  // Offsets and not views, because take_multipart moves the body to another string before it uses
  // them.
  std::size_t data_start = 0, data_size = 0;
};

// Goes from delimiter to delimiter: at the top of the loop pos stands just behind one, where "--"
// ends the form and a line break starts a part. A form holding only the closing delimiter gives an
// empty list.
std::vector<PartPlace> find_parts(const Request& req) {
  auto ct = req.header("content-type");
  if (!ct) throw std::runtime_error("the request is not a multipart form (no Content-Type)");
  auto semi = ct->find(';');
  if (!iequals(trim_ws(ct->substr(0, semi)), "multipart/form-data"))
    throw std::runtime_error("the request is not a multipart form");
  auto boundary = header_param(*ct, "boundary");
  if (!boundary || boundary->empty()) throw std::runtime_error("the multipart form has no boundary");
  const std::string delim = "--" + *boundary;
  // The line break before a delimiter belongs to the delimiter, so it is not counted in the data
  // of the part it ends.
  const std::string next_delim = "\r\n" + delim;
  std::string_view body(req.body);
  std::vector<PartPlace> parts;
  auto pos = body.find(delim);
  if (pos == std::string_view::npos) throw std::runtime_error("the multipart form has no parts");
  pos += delim.size();
  while (true) {
    if (body.substr(pos, 2) == "--") break;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") throw std::runtime_error("malformed multipart delimiter");
    pos += 2;
    auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) throw std::runtime_error("incomplete multipart headers");
    PartPlace place;
    FormPart& part = place.part;
    // Stays in force when the part has no Content-Type header of its own.
    part.content_type = "text/plain";
    auto heads = body.substr(pos, head_end - pos);
    std::size_t hp = 0;
    while (hp <= heads.size()) {
      auto le = heads.find("\r\n", hp);
      auto line = heads.substr(hp, le == std::string_view::npos ? std::string_view::npos : le - hp);
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        auto hname = trim_ws(line.substr(0, colon));
        auto hvalue = trim_ws(line.substr(colon + 1));
        if (iequals(hname, "content-disposition")) {
          if (auto n = header_param(hvalue, "name")) part.name = *n;
          if (auto f = header_param(hvalue, "filename")) part.filename = *f;
        } else if (iequals(hname, "content-type")) {
          part.content_type = std::string(hvalue);
        }
      }
      if (le == std::string_view::npos) break;
      hp = le + 2;
    }
    std::size_t data_start = head_end + 4;
    auto next = body.find(next_delim, data_start);
    // Without a delimiter behind it the part may be cut short, so the whole form is refused.
    if (next == std::string_view::npos) throw std::runtime_error("the multipart form ends early");
    place.data_start = data_start;
    place.data_size = next - data_start;
    parts.push_back(std::move(place));
    // next is the position of the line break, so its 2 characters are added to the delimiter's
    // length.
    pos = next + 2 + delim.size();
  }
  return parts;
}

}  // namespace

std::vector<FormPart> parse_multipart(const Request& req) {
  std::vector<FormPart> parts;
  for (auto& place : find_parts(req)) {
    place.part.data = req.body.substr(place.data_start, place.data_size);
    parts.push_back(std::move(place.part));
  }
  return parts;
}

// Declared with the upload form (api/project_data_form.hpp), its one user.
std::vector<FormPart> take_multipart(Request& req) {
  // Runs before anything is moved: if it throws, the request still has its body.
  std::vector<PartPlace> places = find_parts(req);
  std::vector<FormPart> parts;
  parts.reserve(places.size());
  std::size_t largest = 0;
  for (std::size_t i = 0; i < places.size(); ++i) {
    // The strict comparison keeps the first of equally large parts.
    if (places[i].data_size > places[largest].data_size) largest = i;
    parts.push_back(std::move(places[i].part));
  }
  for (std::size_t i = 0; i < places.size(); ++i)
    if (i != largest) parts[i].data = req.body.substr(places[i].data_start, places[i].data_size);
  // The largest part keeps the body's own bytes: what follows it is cut
  // off and what precedes it moved over, in memory already written.
  std::string body = std::move(req.body);
  // A moved-from string has an unspecified value; this makes the request's body empty for certain.
  // The smaller parts had to be copied before this point.
  req.body = std::string();
  if (!places.empty()) {
    // The tail goes first because the offsets count from the start of the uncut body. With a start
    // of 100 and a size of 900, resize leaves 1000 bytes and erase then leaves the 900 wanted.
    body.resize(places[largest].data_start + places[largest].data_size);
    body.erase(0, places[largest].data_start);
    parts[largest].data = std::move(body);
  }
  return parts;
}

}  // namespace qm::http
