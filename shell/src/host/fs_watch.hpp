// fs|watch: file monitors whose changes reach the page as events. Main thread only
// (the monitors report through the main loop).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvant::host {

class HostPort;

// Watches the (already checked, canonical) paths; with `recursive` also every
// folder below them, including folders created later. Each change is sent as
// port.emit_event("fs-watch", {rid, type, paths}). Returns the watch's rid (closed
// with fs|unwatch or resources|close). The port must outlive the watch.
std::uint32_t start_watch(const std::vector<std::string> &paths, bool recursive, HostPort &port);

}  // namespace quorvant::host
