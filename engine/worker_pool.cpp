/*
 * A last-in-first-out task pool in which extra threads and the caller of run share one
 * mutex-guarded queue and one condition variable. The destructor closes the pool and joins the
 * threads. Tasks report errors by throwing, and work moves each error into the failure list. stop
 * empties the queue and makes add ignore new tasks.
 */
#include "engine/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

namespace dirlane {
namespace {

std::atomic<unsigned> chosen_workers{0};

}  // namespace

unsigned move_workers() {
  // A chosen count of 0 means none was chosen; hardware_concurrency may also return 0, which the
  // clamp raises to 1.
  if (unsigned chosen = chosen_workers.load()) return chosen;
  // More threads than this only queue up at the disk.
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

void set_move_workers(unsigned workers) { chosen_workers = workers; }

WorkerPool::WorkerPool(unsigned workers) {
  // Starts at 1 because the caller works as the last worker inside run, so a count of 0 or 1
  // starts no thread.
  for (unsigned i = 1; i < workers; ++i) {
    try {
      threads_.emplace_back([this] { work(false); });
    } catch (const std::system_error&) {
      break;  // fewer threads only make the move slower
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::add(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    tasks_.push_back(std::move(task));
  }
  changed_.notify_one();
}

void WorkerPool::run() { work(true); }

void WorkerPool::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    tasks_.clear();
  }
  changed_.notify_all();
}

bool WorkerPool::stopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

void WorkerPool::fail(std::string message) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.push_back(std::move(message));
}

std::vector<std::string> WorkerPool::take_failures() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::move(failures_);
}

// The caller's turn ends when nothing is queued or running; a thread's
// when the pool closes.
void WorkerPool::work(bool caller) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The caller also waits for running_ to reach 0, because a running task may still add more.
    changed_.wait(lock, [&] { return !tasks_.empty() || closing_ || (caller && running_ == 0); });
    if (tasks_.empty()) {
      if (closing_ || (caller && running_ == 0)) return;
      continue;
    }
    // Taking from the back makes the newest task run first.
    std::function<void()> task = std::move(tasks_.back());
    tasks_.pop_back();
    ++running_;
    // The lock is released during the task, so other workers and the task's own add calls can take
    // the mutex.
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail("unknown error");
    }
    // The task is destroyed before relocking, so its captures are released outside the lock.
    task = nullptr;
    lock.lock();
    // When the last running task ends with nothing queued, this wakes the caller, whose run then
    // returns.
    if (--running_ == 0 && tasks_.empty()) changed_.notify_all();
  }
}

}  // namespace dirlane
