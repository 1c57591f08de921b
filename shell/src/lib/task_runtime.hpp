// The process-wide multi-threaded task runtime that runs the commands' tasks.
#pragma once

#include <cstddef>

#include <asio/thread_pool.hpp>

namespace quorvant {

// Created on first use with task_runtime_workers() threads and never destroyed: a
// task blocked in a native call must not hold up the end of the process.
asio::thread_pool &task_runtime();

// At least 4, since every native call occupies a worker until it returns.
std::size_t task_runtime_workers();

}  // namespace quorvant
