// The one wrapper every extern "C" entry point goes through: nothing throws across
// the C boundary, failures become the entry point's documented failure value and
// one impersonal log line.
#pragma once

#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace morvek {

// One diagnostic line through the library's log (stderr unless MORVEK_LOG names a file).
void log_line(const char *entry, const std::string &what) noexcept;

// Keeps a returned text alive on the calling thread until its next call.
const char *hand_out(std::string text) noexcept;

struct Failure : std::exception {
  explicit Failure(std::string m) : message(std::move(m)) {}
  const char *what() const noexcept override { return message.c_str(); }
  std::string message;
};

// Runs fn; a throw becomes one log line and the value of `failure`.
template <typename Fn, typename Failed>
auto guarded(const char *entry, Fn &&fn, Failed &&failure) noexcept -> decltype(failure()) {
  try {
    return fn();
  } catch (const std::exception &e) {
    log_line(entry, e.what());
  } catch (...) {
    log_line(entry, "unknown failure");
  }
  return failure();
}

template <typename Fn>
const char *text_entry(const char *entry, Fn &&fn) noexcept {
  return guarded(entry, [&] { return hand_out(fn()); }, [] { return hand_out(std::string()); });
}

// For the one entry point whose failure must stay distinguishable from an empty
// result: fn returns std::optional<std::string>; nullopt or a throw gives NULL.
template <typename Fn>
const char *nullable_text_entry(const char *entry, Fn &&fn) noexcept {
  return guarded(
      entry,
      [&]() -> const char * {
        std::optional<std::string> r = fn();
        return r ? hand_out(std::move(*r)) : nullptr;
      },
      []() -> const char * { return nullptr; });
}

template <typename Fn>
bool bool_entry(const char *entry, Fn &&fn) noexcept {
  return guarded(entry, [&]() -> bool { return fn(); }, [] { return false; });
}

template <typename Fn>
double double_entry(const char *entry, Fn &&fn) noexcept {
  return guarded(entry, [&]() -> double { return fn(); }, [] { return std::nan(""); });
}

template <typename Fn>
void void_entry(const char *entry, Fn &&fn) noexcept {
  guarded(entry, [&] { fn(); }, [] {});
}

// A required text parameter: null is bad input, not a crash.
inline std::string arg(const char *p, const char *name) {
  if (p == nullptr) throw Failure(std::string("null ") + name);
  return std::string(p);
}

}  // namespace morvek
