// The folder watch that wakes the Ostrich loop: which events count, that
// events before the wait are not lost, and a folder it cannot watch.
#include <chrono>
#include <fstream>
#include <variant>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/folder_watch.hpp"
#include "test_support.hpp"
#include "util/runtime.hpp"

namespace qm {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;

enum class Woke { by_watch, by_timer };

// Waits for `name` on the watch, at most `bound`.
Woke wait(platform::FolderWatch& watch, const std::string& name, std::chrono::milliseconds bound) {
  auto body = [&]() -> asio::awaitable<Woke> {
    asio::steady_timer timer(co_await asio::this_coro::executor, bound);
    auto first = co_await (watch.wait_for(name) || timer.async_wait(asio::use_awaitable));
    co_return first.index() == 0 ? Woke::by_watch : Woke::by_timer;
  };
  return asio::co_spawn(rt::io(), body(), asio::use_future).get();
}

void touch(const fs::path& p, const std::string& text = "") { std::ofstream(p, std::ios::binary) << text; }

TEST(FolderWatch, WakesForItsNameOnlyAndKeepsEventsFromBeforeTheWait) {
  rt::start();
  test::TempDir dir;
  auto watch = platform::FolderWatch::open(rt::io().get_executor(), dir.path());
  ASSERT_TRUE(watch) << "inotify is available on Linux";

  // Nothing happened: the bound ends the wait (a short bound, since no event can come).
  EXPECT_EQ(wait(*watch, "trial.request", std::chrono::milliseconds(50)), Woke::by_timer);
  // Other names, a prefix and a longer name with the same start are read and dropped.
  touch(dir / "params.txt", "1 2\n");
  touch(dir / "trial.reques");
  touch(dir / "trial.request.tmp");
  fs::create_directory(dir / "sub");
  touch(dir / "sub" / "trial.request");  // below the folder: not watched
  EXPECT_EQ(wait(*watch, "trial.request", std::chrono::milliseconds(50)), Woke::by_timer);

  // Created before the wait began: it still counts.
  touch(dir / "trial.request", "123\n");
  EXPECT_EQ(wait(*watch, "trial.request", std::chrono::seconds(10)), Woke::by_watch);
  // Read once: the same event does not wake twice.
  EXPECT_EQ(wait(*watch, "trial.request", std::chrono::milliseconds(50)), Woke::by_timer);

  // Moved in (a rename into place) and written again both count.
  fs::remove(dir / "trial.request");
  touch(dir / "cost.tmp");
  fs::rename(dir / "cost.tmp", dir / "cost.txt");
  EXPECT_EQ(wait(*watch, "cost.txt", std::chrono::seconds(10)), Woke::by_watch);
  touch(dir / "cost.txt", "again");
  EXPECT_EQ(wait(*watch, "cost.txt", std::chrono::seconds(10)), Woke::by_watch);

  // A removal is no appearance.
  fs::remove(dir / "cost.txt");
  EXPECT_EQ(wait(*watch, "cost.txt", std::chrono::milliseconds(50)), Woke::by_timer);
}

TEST(FolderWatch, AFolderGoneWakesTheWaiterAndAMissingOneGivesNoWatch) {
  rt::start();
  test::TempDir dir;
  fs::create_directory(dir / "work");
  auto watch = platform::FolderWatch::open(rt::io().get_executor(), dir / "work");
  ASSERT_TRUE(watch);
  fs::remove(dir / "work");
  // The caller must look for itself: the watch says so instead of waiting on.
  EXPECT_EQ(wait(*watch, "trial.request", std::chrono::seconds(10)), Woke::by_watch);

  EXPECT_FALSE(platform::FolderWatch::open(rt::io().get_executor(), dir / "missing"));
  touch(dir / "a file");
  EXPECT_FALSE(platform::FolderWatch::open(rt::io().get_executor(), dir / "a file")) << "not a folder";
}

}  // namespace
}  // namespace qm
