// The bridge to the native library: loaded once on the first forwarding call,
// never retried after a failure and never unloaded; entry points looked up by name
// on every call; texts crossing the C boundary in both directions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace quorvant {

// What the one load gave: the module handle, or the loader's error text.
struct NativeLibraryOutcome {
  void *handle = nullptr;
  std::string error;
};

// Loads the library on first use (callers arriving meanwhile wait for it), then
// returns the outcome, the same one for the life of the process.
const NativeLibraryOutcome &native_library();

// The entry point of that name, or nullptr. Not cached.
void *entry_lookup(void *handle, std::string_view name);

// A text as a fresh NUL-terminated buffer (c_str()), or nothing when it contains
// a NUL character and so cannot cross as a C text.
std::optional<std::string> c_text(std::string_view text);

// A copy of a text the library returned, or nothing for a null pointer or bytes
// that are not UTF-8. The library's buffer is only read.
std::optional<std::string> c_char_to_string(const char *text);

// The log target of the command bridge; it has no sinks unless the embedder adds one.
spdlog::logger &interface_log();

namespace testing {
// Makes the one load use this file instead of the library's standard lookup.
// Effective only before the first forwarding call; test programs call it at start.
void use_native_library_file(std::string path);
// How many times the library was loaded in this process (0 or 1).
int native_library_loads();
}  // namespace testing

}  // namespace quorvant
