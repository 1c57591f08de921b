// Shared helpers of the library's tests: a private settings file per test and a
// loopback object store.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace morvek_test {

// A fresh folder under the system temp folder, removed with its contents at the end.
class TempDir {
 public:
  // Process id and counter keep parallel test programs and several folders in one program apart.
  // Leftovers of an earlier process with the same id are cleared first.
  explicit TempDir(const std::string &tag)
      : path_(std::filesystem::temp_directory_path() /
              ("morvek-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  // The error_code form keeps a failed removal from throwing out of the destructor, which would
  // end the program.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the folder while the other object still uses it.
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  operator const std::filesystem::path &() const { return path_; }
  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path operator/(const std::string &leaf) const { return path_ / leaf; }

 private:
  // A static inside an inline function gives one counter for the whole program, even with this
  // header in several sources.
  static std::atomic<int> &counter() {
    static std::atomic<int> n{0};
    return n;
  }
  std::filesystem::path path_;
};

// Writes settings.json into `dir` and points QUORVANT_SETTINGS at it.
inline void use_settings(const std::filesystem::path &dir, const nlohmann::json &settings) {
  auto file = dir / "settings.json";
  // The stream closes at the end of this statement, so the file is complete before the variable
  // names it. The variable outlasts the test and its folder, so each test that needs settings sets
  // its own.
  std::ofstream(file) << settings.dump(2);
  ::setenv("QUORVANT_SETTINGS", file.c_str(), 1);
}

// An in-memory object store on 127.0.0.1 with HTTP basic auth, stored by the
// decoded object name; `raw_targets` keeps the request targets as sent.
class LoopbackStore {
 public:
  // The constructor compares against a literal base64 header, so a change of user or password must
  // be made there too.
  static constexpr const char *kUser = "test-writer";
  static constexpr const char *kPassword = "test-secret";

  // Handlers are registered before the server listens, and the constructor returns only once it is
  // running, so a test's first request finds it ready.
  LoopbackStore() {
    auto authorised = [](const httplib::Request &req) {
      // "test-writer:test-secret" in base64.
      return req.get_header_value("Authorization") == "Basic dGVzdC13cml0ZXI6dGVzdC1zZWNyZXQ=";
    };
    // The group takes slashes too, so "/oss/a/b.bin" is stored as "a/b.bin". Handlers run on
    // server threads, hence the lock.
    server_.Put(R"(/oss/(.+))", [this, authorised](const httplib::Request &req, httplib::Response &res) {
      if (!authorised(req)) return void(res.status = 401);
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded after the credentials pass, and for uploads only.
      targets_.push_back(req.target);
      objects_[req.matches[1]] = req.body;
      res.status = 201;
    });
    server_.Get(R"(/oss/(.+))", [this, authorised](const httplib::Request &req, httplib::Response &res) {
      if (!authorised(req)) return void(res.status = 401);
      std::lock_guard<std::mutex> lock(mu_);
      auto it = objects_.find(req.matches[1]);
      if (it == objects_.end()) return void(res.status = 404);
      res.set_content(it->second, "application/octet-stream");
    });
    server_.Delete(R"(/oss/(.+))", [this, authorised](const httplib::Request &req, httplib::Response &res) {
      if (!authorised(req)) return void(res.status = 401);
      std::lock_guard<std::mutex> lock(mu_);
      // erase returns the number of entries removed, 0 or 1, which picks between 404 and 204.
      res.status = objects_.erase(req.matches[1]) ? 204 : 404;
    });
    // The system picks a free port, so stores in parallel tests do not collide.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop makes the listening call return; without it join would wait forever, and destroying an
  // unjoined thread would end the program.
  ~LoopbackStore() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/oss/"; }

  // Passing another user or password produces settings that the store answers with 401.
  nlohmann::json settings(const std::string &user = kUser, const std::string &password = kPassword) const {
    return {{"objectStore",
             {{"writeBase", base()}, {"writeUser", user}, {"writePassword", password}, {"timeoutSeconds", 3}}}};
  }

  bool has(const std::string &name) {
    std::lock_guard<std::mutex> lock(mu_);
    return objects_.count(name) != 0;
  }
  // Returns a copy, usable after the lock is released. An absent name throws std::out_of_range;
  // has tests for it.
  std::string object(const std::string &name) {
    std::lock_guard<std::mutex> lock(mu_);
    return objects_.at(name);
  }
  // Places an object without a request, so nothing is added to the targets.
  void put_object(const std::string &name, const std::string &bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    objects_[name] = bytes;
  }
  std::vector<std::string> targets() {
    std::lock_guard<std::mutex> lock(mu_);
    return targets_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards objects_ and targets_, which server threads and the test both touch.
  std::mutex mu_;
  std::map<std::string, std::string> objects_;
  std::vector<std::string> targets_;
};

}  // namespace morvek_test
