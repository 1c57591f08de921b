/*
 * Writes log lines one at a time under a mutex, and parks each returned text in a per-thread
 * string, so the pointer outlives the call that produced it.
 */
#include "boundary.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace morvek {

void log_line(const char *entry, const std::string &what) noexcept {
  static std::mutex mu;
  try {
    std::lock_guard<std::mutex> lock(mu);
    const char *path = std::getenv("MORVEK_LOG");
    FILE *f = (path && *path) ? std::fopen(path, "a") : stderr;
    if (!f) f = stderr;
    std::fprintf(f, "morvek: %s: %s\n", entry, what.c_str());
    if (f != stderr) std::fclose(f);
  } catch (...) {
  }
}

const char *hand_out(std::string text) noexcept {
  thread_local std::string held;
  try {
    held = std::move(text);
  } catch (...) {
    held.clear();
  }
  return held.c_str();
}

}  // namespace morvek
