// Decides whether a page whose web process ended unexpectedly is reloaded: a few
// times in a row at most, so a page that crashes on every load does not reload
// forever. Crashes more than `window` apart are not in a row.
#pragma once

#include <cstdint>

namespace quorvant::host {

class ReloadGuard {
 public:
  static constexpr int max_in_row = 3;
  static constexpr std::int64_t window_us = 30'000'000;

  // Called on each crash with a monotonic time in microseconds; true: reload.
  bool reload_after_crash(std::int64_t now_us) {
    in_row_ = seen_ && now_us - last_us_ < window_us ? in_row_ + 1 : 1;
    seen_ = true;
    last_us_ = now_us;
    return in_row_ <= max_in_row;
  }
  int crashes_in_row() const { return in_row_; }

 private:
  bool seen_ = false;
  int in_row_ = 0;
  std::int64_t last_us_ = 0;
};

}  // namespace quorvant::host
