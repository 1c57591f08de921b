// The test's side of the recording fake library: its control functions, reached
// through the same loaded copy that the shell uses.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace quorvant::test {

// Opens the fake library by path and wraps its plain C controls as methods. The constructor looks
// the controls up by name and throws if the file or one of them is missing, so a constructed
// object has its pointers set. The scripts and counters live in the library, so two objects opened
// on the same path share them.
class FakeLibrary {
 public:
  explicit FakeLibrary(const std::string &path) : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) throw std::runtime_error("fake library not loadable: " + path);
    resolve(reset_, "fake_reset");
    resolve(record_, "fake_record");
    resolve(calls_, "fake_calls");
    resolve(answer_text_, "fake_answer_text");
    resolve(answer_flag_, "fake_answer_flag");
    resolve(answer_number_, "fake_answer_number");
    resolve(rendezvous_, "fake_rendezvous");
    resolve(loads_, "fake_loads");
  }

  void reset() { reset_(); }
  std::string record(const std::string &entry) {
    // A record longer than 4095 characters arrives cut, since the last byte is kept for the
    // terminator.
    char buffer[4096];
    record_(entry.c_str(), buffer, sizeof buffer);
    return buffer;
  }
  int calls(const std::string &entry) { return calls_(entry.c_str()); }
  // The numbers 0, 1 and 2 passed by these three methods are the TextMode values of the fake and
  // must change together with them.
  void answer_echo(const std::string &entry) { answer_text_(entry.c_str(), 0, nullptr); }
  void answer_text(const std::string &entry, const std::string &text) { answer_text_(entry.c_str(), 1, text.c_str()); }
  void answer_null(const std::string &entry) { answer_text_(entry.c_str(), 2, nullptr); }
  void answer_flag(const std::string &entry, bool value) { answer_flag_(entry.c_str(), value); }
  void answer_number(const std::string &entry, double value) { answer_number_(entry.c_str(), value); }
  void rendezvous(const std::string &entry, int count) { rendezvous_(entry.c_str(), count); }
  int loads() { return loads_(); }

 private:
  template <class F>
  void resolve(F &slot, const char *name) {
    // The cast takes its type from the member being filled. dlsym checks only the name, so the
    // member's declaration must agree with the control's C signature.
    slot = reinterpret_cast<F>(::dlsym(handle_, name));
    if (!slot) throw std::runtime_error(std::string("fake library lacks ") + name);
  }

  void *handle_;
  void (*reset_)() = nullptr;
  int (*record_)(const char *, char *, int) = nullptr;
  int (*calls_)(const char *) = nullptr;
  void (*answer_text_)(const char *, int, const char *) = nullptr;
  void (*answer_flag_)(const char *, bool) = nullptr;
  void (*answer_number_)(const char *, double) = nullptr;
  void (*rendezvous_)(const char *, int) = nullptr;
  int (*loads_)() = nullptr;
};

}  // namespace quorvant::test
