// GET /api/health on loopback with keep-alive: requests per second and
// latency percentiles for 1 and 8 concurrent clients.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "api/server.hpp"
#include "app/startup.hpp"
#include "bench_inputs.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Measures keep-alive request latency from several client threads against one in-process server.
// The first call here starts that server inside a function-local static, so the other threads wait
// for it and then share its port. A client thread connects, times its requests into a vector of
// its own, and takes g_mu only outside the timed loop.
std::uint16_t server_port() { return qm::bench::bench_server_port("qm-bench-health"); }

std::mutex g_mu;
std::vector<double> g_latencies;

void BM_Health(benchmark::State& state) {
  auto port = server_port();
  asio::io_context io;
  tcp::socket sock(io);
  sock.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  sock.set_option(tcp::no_delay(true));
  bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/api/health", 11};
  req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
  req.keep_alive(true);
  beast::flat_buffer buf;
  std::vector<double> lat;
  // Reserved up front so that growing the vector does not disturb the timings of the first 200,000
  // requests.
  lat.reserve(200000);
  if (state.thread_index() == 0) {
    std::lock_guard lock(g_mu);
    // Thread 0 clears before the loop, whose start is a barrier for the benchmark's threads, so no
    // thread has appended yet.
    g_latencies.clear();
  }
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    bhttp::write(sock, req);
    bhttp::response<bhttp::string_body> res;
    bhttp::read(sock, buf, res);
    auto t1 = std::chrono::steady_clock::now();
    lat.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    if (res.result_int() != 200) state.SkipWithError("bad status");
  }
  state.SetItemsProcessed(state.iterations());
  {
    std::lock_guard lock(g_mu);
    g_latencies.insert(g_latencies.end(), lat.begin(), lat.end());
  }
  if (state.thread_index() == 0) {
    // Percentiles over this thread's samples (all threads see the same load).
    std::sort(lat.begin(), lat.end());
    if (!lat.empty()) {
      // With 1000 samples these are lat[500] and lat[990]. Only thread 0 sets them, because
      // counters are summed over threads.
      state.counters["p50_us"] = lat[lat.size() / 2];
      state.counters["p99_us"] = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
    }
  }
}

}  // namespace

// Wall time, since a client blocked on its socket uses little processor time.
BENCHMARK(BM_Health)->Threads(1)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Health)->Threads(8)->UseRealTime()->MinTime(2.0);
BENCHMARK_MAIN();
