/*
 * Builds one shared pool lazily; hardware_concurrency() may report 0, in which case the minimum of
 * four applies.
 */
#include "lib/task_runtime.hpp"

#include <algorithm>
#include <thread>

namespace quorvant {

std::size_t task_runtime_workers() {
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

asio::thread_pool &task_runtime() {
  static asio::thread_pool *const runtime = new asio::thread_pool(task_runtime_workers());
  return *runtime;
}

}  // namespace quorvant
