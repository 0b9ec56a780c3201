#include "engine/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dirlane {
namespace {

// DIRLANE_TEST_MOVE_WORKERS sets the number of workers of every move in
// this test run, so that ctest can run the move's tests with one and with
// many (see CMakeLists.txt).
class MoveWorkersFromEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* workers = std::getenv("DIRLANE_TEST_MOVE_WORKERS"))
      set_move_workers(static_cast<unsigned>(std::strtoul(workers, nullptr, 10)));
  }
};
const ::testing::Environment* const move_workers_environment =
    ::testing::AddGlobalTestEnvironment(new MoveWorkersFromEnvironment);

// A tree of tasks: each adds `fan` tasks until `depth`; every failure of a
// leaf is collected once, whichever thread ran it.
TEST(WorkerPool, RunsTasksThatAddTasksAndCollectsEveryFailureOnce) {
  for (unsigned workers : {1u, 3u, 16u}) {
    WorkerPool pool(workers);
    std::atomic<int> ran{0};
    std::function<void(int, int)> node = [&](int depth, int id) {
      ++ran;
      if (depth == 3) {
        if (id % 5 == 0) throw std::runtime_error("leaf " + std::to_string(id));
        return;
      }
      for (int i = 0; i < 4; ++i) pool.add([&node, depth, id, i] { node(depth + 1, id * 4 + i); });
    };
    pool.add([&] { node(0, 0); });
    pool.run();
    EXPECT_EQ(ran, 1 + 4 + 16 + 64) << workers;
    std::vector<std::string> failures = pool.take_failures();
    const std::set<std::string> distinct(failures.begin(), failures.end());
    EXPECT_EQ(distinct.size(), failures.size()) << workers;
    // Leaves are ids 0..63 at depth 3; every fifth fails.
    EXPECT_EQ(failures.size(), 13u) << workers;
  }
}

TEST(WorkerPool, OneWorkerRunsEverythingOnTheCallingThreadLatestFirst) {
  WorkerPool pool(1);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<int> order;
  for (int i = 0; i < 3; ++i)
    pool.add([&, i] {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      order.push_back(i);
    });
  pool.run();
  EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
}

TEST(WorkerPool, StopDropsWhatIsQueued) {
  WorkerPool pool(1);
  int ran = 0;
  pool.add([&] { ++ran; });
  pool.add([&] {
    ++ran;
    pool.stop();
    pool.add([&] { ++ran; });
  });
  pool.run();
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(pool.stopped());
}

TEST(WorkerPool, MoveWorkersIsBoundedAndSettable) {
  const unsigned before = move_workers();
  set_move_workers(0);
  EXPECT_GE(move_workers(), 1u);
  EXPECT_LE(move_workers(), 8u);
  set_move_workers(5);
  EXPECT_EQ(move_workers(), 5u);
  set_move_workers(before);
}

}  // namespace
}  // namespace dirlane
