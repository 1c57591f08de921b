/*
 * Queues tasks passed to run_in_background() and runs them on four detached threads; submit() and
 * work() share one deque, guarded by mutex_, and ready_ wakes a waiting worker when a task
 * arrives.
 */
#include "host/worker.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quorvant::host {

namespace {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) std::thread([this] { work(); }).detach();
  }
  void submit(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs with mutex_ released, so a slow task holds up neither submit() nor the other workers.
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace

void run_in_background(std::function<void()> task) {
  // Never destroyed: detached workers may still be running when the process exits.
  static WorkerPool *const pool = new WorkerPool(4);
  pool->submit(std::move(task));
}

}  // namespace quorvant::host
