#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dirlane {

// A small pool of threads for the move's copy and removal. Tasks may add
// tasks. A task reports trouble by throwing: the message goes to the pool's
// failure list, the one place failures are collected; threads never print.
// The caller collects the list once `run` has returned.
class WorkerPool {
 public:
  // `workers` threads in all, the calling thread among them while it waits
  // in `run`; 1 runs every task on the calling thread, in order.
  explicit WorkerPool(unsigned workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; the latest queued runs first, so that a walk stays deep
  // and narrow. Safe from any thread.
  void add(std::function<void()> task);

  // Runs tasks until every task, the ones added meanwhile included, has run.
  void run();

  // Once stopped, queued tasks are dropped unrun; tasks under way may ask.
  void stop();
  bool stopped() const;

  // Adds a failure; safe from any thread.
  void fail(std::string message);
  // The failures so far, in the order they came (only call after `run`).
  std::vector<std::string> take_failures();

 private:
  void work(bool caller);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  std::size_t running_ = 0;
  bool stopped_ = false;
  bool closing_ = false;
  std::vector<std::string> failures_;
  std::vector<std::thread> threads_;
};

// How many workers a move uses: about the number of cores, bounded; a
// test may set another number (0 restores the default).
unsigned move_workers();
void set_move_workers(unsigned workers);

}  // namespace dirlane
