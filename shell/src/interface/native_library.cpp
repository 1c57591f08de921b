#include "interface/native_library.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include <spdlog/spdlog.h>

#include "lib/json_encoding.hpp"
#include "lib/runtime_settings.hpp"

namespace quorvant {

namespace {

constexpr const char *kLibraryFile = "libmorvek.so";

// Held only while the library is being loaded; guards no data.
std::mutex INIT_LOCK;
// Filled exactly once with the outcome of the load, never emptied or released.
std::atomic<const NativeLibraryOutcome *> NATIVE_LIBRARY{nullptr};

std::atomic<int> load_count{0};
std::string &library_file_override() {
  static std::string path;
  return path;
}

// The standard search order with the executable's folder first: the programs
// carry RUNPATH $ORIGIN, and the folder is also tried by full path so that a
// program without it still finds the library beside itself.
NativeLibraryOutcome load_native_library() {
  load_count.fetch_add(1);
  NativeLibraryOutcome outcome;
  std::string file = library_file_override();
  if (file.empty()) {
    const std::string beside = executable_folder() + kLibraryFile;
    file = (beside.size() > std::strlen(kLibraryFile) && ::access(beside.c_str(), F_OK) == 0) ? beside
                                                                                                : kLibraryFile;
  }
  ::dlerror();
  outcome.handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!outcome.handle) {
    const char *error = ::dlerror();
    outcome.error = error ? error : "unknown loader error";
    interface_log().warn("native library not loaded: {}", outcome.error);
  }
  return outcome;
}

}  // namespace

const NativeLibraryOutcome &native_library() {
  if (const auto *outcome = NATIVE_LIBRARY.load(std::memory_order_acquire)) return *outcome;
  std::lock_guard lock(INIT_LOCK);
  if (const auto *outcome = NATIVE_LIBRARY.load(std::memory_order_acquire)) return *outcome;
  NativeLibraryOutcome loaded;
  try {
    loaded = load_native_library();
  } catch (const std::exception &error) {
    // Remembered like any other failed load: never retried.
    interface_log().error("Failed to load the native library: {}", error.what());
    loaded = NativeLibraryOutcome{nullptr, error.what()};
  }
  const auto *outcome = new NativeLibraryOutcome(std::move(loaded));
  NATIVE_LIBRARY.store(outcome, std::memory_order_release);
  return *outcome;
}

void *entry_lookup(void *handle, std::string_view name) {
  char symbol[64];
  if (!handle || name.size() >= sizeof symbol) return nullptr;
  std::memcpy(symbol, name.data(), name.size());
  symbol[name.size()] = '\0';
  void *entry = ::dlsym(handle, symbol);
  if (!entry) interface_log().debug("entry point {} not found", symbol);
  return entry;
}

std::optional<std::string> c_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> c_char_to_string(const char *text) {
  if (!text) return std::nullopt;
  std::string copy(text);
  if (!is_valid_utf8(copy)) return std::nullopt;
  return copy;
}

spdlog::logger &interface_log() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    constexpr const char *name = "varnel_lib::interface";
    if (auto existing = spdlog::get(name)) return existing;
    auto created = std::make_shared<spdlog::logger>(name);
    try {
      spdlog::register_logger(created);
    } catch (const spdlog::spdlog_ex &) {
      // Registered by someone else meanwhile: use theirs.
      if (auto existing = spdlog::get(name)) return existing;
    }
    return created;
  }();
  return *logger;
}

namespace testing {
void use_native_library_file(std::string path) { library_file_override() = std::move(path); }
int native_library_loads() { return load_count.load(); }
}  // namespace testing

}  // namespace quorvant
