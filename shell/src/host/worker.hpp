// A few background threads for blocking file work, so the main thread (GTK, the
// web view) never waits on the disk.
#pragma once

#include <functional>

namespace quorvant::host {

// Runs the task on one of four worker threads, in submission order per free worker.
// Tasks must not touch GTK; they answer through their call's reply.
void run_in_background(std::function<void()> task);

}  // namespace quorvant::host
