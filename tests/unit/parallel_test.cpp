// Work spread over the blocking pool: every index once, errors carried back,
// and no hang when every pool thread is itself spreading work.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

#include "util/parallel.hpp"
#include "util/runtime.hpp"

namespace {

TEST(ForEachIndex, CallsEveryIndexOnceAndCarriesTheFirstErrorBack) {
  for (std::size_t n : {0u, 1u, 2u, 97u}) {
    std::vector<std::atomic<int>> calls(n);
    qm::rt::for_each_index(n, 7, [&](std::size_t i) { ++calls[i]; });
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(calls[i].load(), 1) << "n=" << n << " i=" << i;
  }
  std::atomic<int> ran{0};
  EXPECT_THROW(qm::rt::for_each_index(40, 3,
                                      [&](std::size_t i) {
                                        ++ran;
                                        if (i % 10 == 3) throw std::runtime_error("unreadable");
                                      }),
               std::runtime_error);
  // The others still ran: one bad folder does not leave the rest half-read.
  EXPECT_EQ(ran.load(), 40);
}

TEST(ForEachIndex, FinishesWhenEveryPoolThreadIsSpreadingWorkToo) {
  // Far more callers on the pool than it has threads, each asking for
  // helpers that cannot start until a caller ends.
  const int callers = 64;
  std::vector<std::future<long>> sums;
  for (int c = 0; c < callers; ++c) {
    auto done = std::make_shared<std::promise<long>>();
    sums.push_back(done->get_future());
    boost::asio::post(qm::rt::pool(), [done] {
      std::atomic<long> sum{0};
      qm::rt::for_each_index(50, 8, [&](std::size_t i) { sum += static_cast<long>(i); });
      done->set_value(sum.load());
    });
  }
  for (auto& s : sums) {
    ASSERT_EQ(s.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(s.get(), 50 * 49 / 2);
  }
}

}  // namespace
