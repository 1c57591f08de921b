// Shared pieces of the access-control tests: a recording host port, a call helper
// that waits for the answer, and a temporary home with the XDG folders.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/plugin_router.hpp"

namespace acl_test {

using nlohmann::json;
namespace fs = std::filesystem;

// Lets a test make one plugin call and read its result as if the router were synchronous. call()
// wraps a promise in the command's callback, passes the command to handle_plugin_call and turns
// the GLib main loop until the answer arrives. RecordingPort takes the host's side: it answers
// three window queries with fixed values and keeps launches, reveals and events in call order for
// later inspection. TempHome redirects the environment of the whole process, so it must be created
// before the calls that depend on it and outlive them.
struct RecordingPort : quorvant::host::HostPort {
  std::vector<std::string> launched, revealed;
  std::vector<std::pair<std::string, json>> events;
  json window_query(const std::string &operation, const json &) override {
    if (operation == "inner_size") return {{"width", 1200}, {"height", 800}};
    if (operation == "title") return "Quorvant";
    if (operation == "scale_factor") return 1.0;
    // Puts the operation into the text, so a test can see which query got here: "is_focused" gives
    // "not answered: is_focused".
    return {{"error", "not answered: " + operation}};
  }
  // Reports success without starting anything; the string parameter is left untouched.
  bool launch_default(const std::string &uri, std::string &) override {
    launched.push_back(uri);
    return true;
  }
  bool reveal_item(const std::string &path, std::string &) override {
    revealed.push_back(path);
    return true;
  }
  void emit_event(const std::string &event, const json &payload) override {
    events.emplace_back(event, payload);
  }
};

// ok and value keep their defaults both when the call was not taken and when it timed out; only
// handled tells the two apart.
struct Answer {
  bool handled = false;  // handle_plugin_call took it
  bool ok = false;
  json value;
  // A string comes back without JSON quotes, so messages compare directly; other values are
  // dumped, so null reads "null".
  std::string text() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

inline Answer call(quorvant::host::HostPort &port, const std::string &name,
                   quorvant::Payload payload = json::object(),
                   quorvant::host::CallOrigin origin = {"quorvant://localhost", "main", true}) {
  // Shared with the callback because a promise cannot be copied and the callback may outlive this
  // function: after a timeout, a late answer still finds a live promise to fill.
  auto settled = std::make_shared<std::promise<std::pair<bool, json>>>();
  auto future = settled->get_future();
  quorvant::CommandCall command{name, std::move(payload),
                                [settled](bool ok, json value) { settled->set_value({ok, std::move(value)}); }};
  Answer answer;
  answer.handled = quorvant::host::handle_plugin_call(origin, command, port);
  // Nobody will settle the promise of a call that was not taken, so waiting would only run into
  // the deadline.
  if (!answer.handled) return answer;
  // Answers of worker tasks arrive from another thread; keep the main loop turning
  // for the watch tests meanwhile.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    // FALSE keeps this from blocking when no event is pending, so the future and the deadline are
    // looked at again about every millisecond.
    g_main_context_iteration(nullptr, FALSE);
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << name << " was never answered";
      return answer;
    }
  }
  auto [ok, value] = future.get();
  answer.ok = ok;
  answer.value = std::move(value);
  return answer;
}

// A temporary HOME with XDG_DATA_HOME, XDG_CACHE_HOME and XDG_CONFIG_HOME below it;
// the previous environment comes back afterwards.
class TempHome {
 public:
  TempHome() {
    char pattern[] = "/tmp/quorvant-acl-XXXXXX";
    // mkdtemp writes the final name into the pattern, which is why that is a local array and not a
    // literal. canonical resolves symbolic links, so paths built from root_ compare equal to
    // resolved ones. home() is derived from root_, so this comes first.
    root_ = fs::canonical(mkdtemp(pattern));
    fs::create_directories(home() / ".cache");
    fs::create_directories(home() / ".config");
    fs::create_directories(home() / ".local/share");
    // The old values must be read before the setenv calls below replace them. nullopt records a
    // variable that was not set, as distinct from one set to an empty string.
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      const char *value = std::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_DATA_HOME", (home() / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home() / ".cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
  }
  ~TempHome() {
    for (auto &[name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    // With an error code remove_all does not throw on a file system error, which in a destructor
    // would end the test program.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root() const { return root_; }
  fs::path home() const { return root_ / "home"; }
  // $APPCACHE: persistent application data, not the cache.
  fs::path cache() const { return home() / ".local/share" / "com.varnel.app"; }
  // The constructor does not create this folder; write_text makes it when a test puts a file
  // there.
  fs::path downloads() const { return home() / "Downloads"; }

 private:
  fs::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

inline void write_text(const fs::path &path, const std::string &text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // when the function returns.
  std::ofstream(path) << text;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string read_text(const fs::path &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string base64(const std::string &text) {
  gchar *encoded = g_base64_encode(reinterpret_cast<const guchar *>(text.data()), text.size());
  std::string result(encoded);
  // GLib allocated the buffer, so it is released with g_free, after the copy into result.
  g_free(encoded);
  return result;
}

}  // namespace acl_test
