// Inputs and the in-process server that the benchmarks share: a daily
// five-column CSV of a given size, a one-sheet xlsx workbook, Raven-like
// Hydrographs.csv and WatershedStorage.csv files, a gauged model's subbasin
// table and observation files, and
// the API started once on a free port over a data folder of its own that is
// removed when the benchmark ends.
#pragma once

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "api/server.hpp"
#include "app/startup.hpp"
#include "build_paths.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace qm::bench {

inline std::string make_csv(std::size_t target_bytes) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> v(-30.0, 40.0);
  std::string out = "Date,Max Temp (C),Min Temp (C),Precip (mm),Flow (m3/s)\n";
  using namespace std::chrono;
  sys_days day = year{1900} / January / 1;
  char buf[160];
  while (out.size() < target_bytes) {
    year_month_day ymd(day);
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u,%.1f,%.1f,%.2f,%.3f\n", static_cast<int>(ymd.year()),
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), v(rng), v(rng) - 10,
                          std::fabs(v(rng)) / 3, std::fabs(v(rng)) * 12.5);
    out.append(buf, static_cast<std::size_t>(n));
    day += days(1);
  }
  return out;
}

// A one-sheet workbook of dates (serial numbers with a date style) and four
// number columns, compressed to about `target_bytes`.
inline std::string make_xlsx(std::size_t rows) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> v(0.0, 100.0);
  std::string sheet =
      "<?xml version=\"1.0\"?><worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Date</t></is></c><c r=\"B1\" "
      "t=\"inlineStr\"><is><t>Q</t></is></c>"
      "<c r=\"C1\" t=\"inlineStr\"><is><t>P</t></is></c><c r=\"D1\" t=\"inlineStr\"><is><t>T</t></is></c>"
      "<c r=\"E1\" t=\"inlineStr\"><is><t>S</t></is></c></row>";
  char buf[512];
  for (std::size_t r = 2; r < rows + 2; ++r) {
    int n =
        std::snprintf(buf, sizeof buf,
                      "<row r=\"%zu\"><c r=\"A%zu\" s=\"1\"><v>%zu</v></c><c r=\"B%zu\"><v>%.6f</v></c>"
                      "<c r=\"C%zu\"><v>%.6f</v></c><c r=\"D%zu\"><v>%.6f</v></c><c r=\"E%zu\"><v>%.6f</v></c></row>",
                      r, r, 20000 + r, r, v(rng), r, v(rng), r, v(rng), r, v(rng));
    sheet.append(buf, static_cast<std::size_t>(n));
  }
  sheet += "</sheetData></worksheet>";
  const std::string workbook =
      "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
      "<sheet name=\"data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  const std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
  const std::string styles =
      "<?xml version=\"1.0\"?><styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  auto add = [&](const char* name, const std::string& text) {
    zip_source_t* s = zip_source_buffer(z, text.data(), text.size(), 0);
    zip_file_add(z, name, s, ZIP_FL_OVERWRITE);
  };
  add("xl/workbook.xml", workbook);
  add("xl/_rels/workbook.xml.rels", rels);
  add("xl/styles.xml", styles);
  add("xl/worksheets/sheet1.xml", sheet);
  zip_close(z);
  zip_source_open(src);
  zip_source_seek(src, 0, SEEK_END);
  auto size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  std::string out(static_cast<std::size_t>(size), '\0');
  zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

// A Raven-like hydrograph file: time, date, hour, precip, then per gauge a
// simulated and an observed column.
// Raven's first three columns of row i: time in days, date, hour.
inline void append_time_columns(std::string& out, std::chrono::sys_days start, long i, int steps_per_day) {
  using namespace std::chrono;
  const auto t = sys_seconds(start) + seconds(i * 86400 / steps_per_day);
  const auto d = floor<days>(t);
  const year_month_day ymd(d);
  const hh_mm_ss hms(t - d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g,%04d-%02u-%02u,%02ld:00:00.00", static_cast<double>(i) / steps_per_day,
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()));
  out += buf;
}

inline std::string make_hydrographs_csv(int years, bool hourly, int value_columns) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> flow(0.0, 500.0);
  std::string out = "time,date,hour,precip [mm/day]";
  int gauges = (value_columns - 1) / 2;
  for (int g = 0; g < gauges; ++g)
    out += ",Sub" + std::to_string(g) + " [m3/s],Sub" + std::to_string(g) + " (observed) [m3/s]";
  out += "\n";
  const int steps_per_day = hourly ? 24 : 1;
  const long steps = static_cast<long>(years * 365.25 * steps_per_day);
  using namespace std::chrono;
  sys_days start = year{1950} / January / 1;
  char buf[64];
  for (long i = 0; i <= steps; ++i) {
    append_time_columns(out, start, i, steps_per_day);
    std::snprintf(buf, sizeof buf, ",%.6g", flow(rng) / 50);
    out += i == 0 ? std::string(",---") : std::string(buf);
    for (int g = 0; g < gauges; ++g) {
      std::snprintf(buf, sizeof buf, ",%.6g,%.5g", flow(rng), flow(rng));
      out += buf;
    }
    out += "\n";
  }
  return out;
}

// The :SubBasins table of a model whose subbasin g + 1 is named Sub<g> (the
// names make_hydrographs_csv gives its gauges), every one gauged.
inline std::string make_gauged_rvh(int gauges) {
  std::string out =
      ":SubBasins\n  :Attributes, NAME, DOWNSTREAM_ID, PROFILE, REACH_LENGTH, GAUGED\n"
      "  :Units, none, none, none, km, none\n";
  for (int g = 0; g < gauges; ++g)
    out += "  " + std::to_string(g + 1) + ", Sub" + std::to_string(g) + ", " + (g ? "1" : "-1") + ", NONE, _AUTO, 1\n";
  out += ":EndSubBasins\n";
  return out;
}

// One gauge's observation file: daily HYDROGRAPH observations of subbasin
// `id` from 1950 for `years` years, and as many weights (all `weight`).
inline std::string make_gauge_observations_rvt(int id, int years, double weight) {
  std::mt19937 rng(static_cast<unsigned>(id));
  std::uniform_real_distribution<double> flow(0.0, 500.0);
  const long steps = static_cast<long>(years * 365.25) + 1;
  const std::string head = " HYDROGRAPH " + std::to_string(id);
  const std::string dated = "1950-01-01 00:00:00 1.0 " + std::to_string(steps) + "\n";
  std::string out = ":ObservationData" + head + " m3/s\n" + dated;
  char buf[32];
  for (long i = 0; i < steps; ++i) {
    std::snprintf(buf, sizeof buf, "%.5g\n", flow(rng));
    out += buf;
  }
  out += ":EndObservationData\n:ObservationWeights" + head + "\n" + dated;
  std::snprintf(buf, sizeof buf, "%g\n", weight);
  for (long i = 0; i < steps; ++i) out += buf;
  out += ":EndObservationWeights\n";
  return out;
}

// A Raven-like WatershedStorage.csv: time, date, hour, two forcings, the
// stores, the total, the cumulative terms and the balance error.
inline std::string make_storage_csv(int years, bool hourly) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> amount(0.0, 300.0);
  std::string out =
      "time [d],date,hour,rainfall [mm/day],snowfall [mm/d SWE],Channel Storage [mm],Reservoir Storage [mm],"
      "Rivulet Storage [mm],Surface Water [mm],Cum. Losses to Atmosphere [mm],Ponded Water [mm],Soil Water[0] [mm],"
      "Soil Water[1] [mm],Soil Water[2] [mm],Soil Water[3] [mm],Snow [mm],Convolution Storage[0] [mm],"
      "Convolution Storage[1] [mm], Total [mm], Cum. Inputs [mm], Cum. Outflow [mm], MB Error [mm]\n";
  const int steps_per_day = hourly ? 24 : 1;
  const long steps = static_cast<long>(years * 365.25 * steps_per_day);
  using namespace std::chrono;
  sys_days start = year{1954} / January / 1;
  char buf[64];
  for (long i = 0; i <= steps; ++i) {
    append_time_columns(out, start, i, steps_per_day);
    out += i == 0 ? std::string(",---,---") : std::string(",0,0");
    for (int c = 0; c < 17; ++c) {
      const double v = amount(rng);
      std::snprintf(buf, sizeof buf, c % 3 == 0 ? ",%.6g" : c % 3 == 1 ? ",%.6ge-05" : ",0", v);
      out += buf;
    }
    out += "\n";
  }
  return out;
}

// The API on loopback, started on the first call; `name` names its data folder.
inline std::uint16_t bench_server_port(const char* name) {
  static std::uint16_t port = [name] {
    static const auto dir =
        std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The data folder goes when the benchmark ends (the server is idle by then).
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    ::setenv("TARNLIGHT_PROJECT_STORE_DIR", dir.c_str(), 1);
    qm::log::init_with_filter("warn");
    qm::rt::start();
    auto state = qm::app::build_app_state(qm::build_paths::resource_dir);
    auto listener = qm::http::bind_api_listener(0);
    auto p = listener->port();
    qm::http::run_api_server(std::move(*listener), state, {});
    return p;
  }();
  return port;
}

// One answer of the bench's server.
struct HttpReply {
  unsigned status = 0;
  std::string body;
};

// One request to the API on 127.0.0.1:`port` on a connection of its own; the
// content type is sent only with a body.
inline HttpReply http_request(std::uint16_t port, boost::beast::http::verb verb, const std::string& target,
                              std::string body = {}, const std::string& content_type = "application/json") {
  namespace bhttp = boost::beast::http;
  using tcp = boost::asio::ip::tcp;
  boost::asio::io_context io;
  tcp::socket sock(io);
  sock.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  bhttp::request<bhttp::string_body> req{verb, target, 11};
  req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
  if (!body.empty()) req.set(bhttp::field::content_type, content_type);
  req.body() = std::move(body);
  req.prepare_payload();
  bhttp::write(sock, req);
  // Room for Beast's largest read (64 KB): an empty buffer's reads stay at
  // 512 bytes.
  boost::beast::flat_buffer buf;
  buf.reserve(1 << 16);
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(1ull << 32);
  bhttp::read(sock, buf, parser);
  return {parser.get().result_int(), std::move(parser.get().body())};
}

// A client as a browser is to the server: one connection kept open from
// request to request (opened again when the server ends it), each answer
// read with large reads into a string reserved at the answer's length (a
// new one, or the connection's own kept from answer to answer).
class KeptConnection {
 public:
  explicit KeptConnection(std::uint16_t port) : port_(port), chunk_(new char[k_chunk]) {}

  // The answer to a GET of `target`, sent with the headers a browser's
  // fetch sends.
  HttpReply get(const std::string& target) {
    HttpReply reply;
    read_reply(target, reply);
    return reply;
  }

  // The same read into the connection's one reply, whose room serves from
  // answer to answer (as a browser's tab reads into memory it has used
  // before, not into pages the kernel must clear first); valid until the
  // next request.
  const HttpReply& get_kept(const std::string& target) {
    read_reply(target, kept_);
    return kept_;
  }

  // Seconds from the last request's send to its answer's whole header: the
  // server's part of the answer, before the body's transfer.
  double header_seconds() const { return header_seconds_; }

 private:
  void read_reply(const std::string& target, HttpReply& reply) {
    namespace bhttp = boost::beast::http;
    if (!sock_.is_open()) sock_.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port_));
    const std::string head = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                             "\r\nConnection: keep-alive\r\nAccept: */*\r\nAccept-Encoding: gzip, deflate, br\r\n"
                             "Accept-Language: en-US,en;q=0.9\r\nUser-Agent: Mozilla/5.0\r\n\r\n";
    const auto sent = std::chrono::steady_clock::now();
    boost::asio::write(sock_, boost::asio::buffer(head));
    // The header, by Beast's parser; what follows it in the chunk is the
    // body's start.
    bhttp::response_parser<bhttp::empty_body> parser;
    parser.eager(false);
    parser.body_limit(boost::none);
    std::size_t held = 0, used = 0;
    while (!parser.is_header_done()) {
      if (held == k_chunk)
        throw std::runtime_error("the answer's header does not fit " + std::to_string(k_chunk) + " bytes");
      held += sock_.read_some(boost::asio::buffer(chunk_.get() + held, k_chunk - held));
      boost::beast::error_code ec;
      used += parser.put(boost::asio::buffer(chunk_.get() + used, held - used), ec);
      if (ec && ec != bhttp::error::need_more) throw boost::system::system_error(ec);
    }
    header_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    const auto length = parser.content_length();
    if (!length) throw std::runtime_error("the answer has no Content-Length");
    reply.status = parser.get().result_int();
    reply.body.clear();
    reply.body.reserve(static_cast<std::size_t>(*length));
    reply.body.append(chunk_.get() + used, std::min<std::size_t>(held - used, *length));
    while (reply.body.size() < *length) {
      const std::size_t want = std::min<std::size_t>(k_chunk, *length - reply.body.size());
      reply.body.append(chunk_.get(), sock_.read_some(boost::asio::buffer(chunk_.get(), want)));
    }
    if (!parser.keep_alive()) sock_.close();
  }

  static constexpr std::size_t k_chunk = 1 << 20;
  std::uint16_t port_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket sock_{io_};
  std::unique_ptr<char[]> chunk_;
  HttpReply kept_;
  double header_seconds_ = 0;
};

// The machine's one-minute load, from /proc/loadavg (0 when unreadable).
inline double load_average() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

}  // namespace qm::bench
