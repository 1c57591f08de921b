// Process start-up: assembles the web-view application shell, builds the
// AppContext on a thread of its own with an 8 MiB stack, then hands the context to
// the shell, whose event loop shows the window `main` and ends the process.
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include <spdlog/spdlog.h>

#include "app_context.hpp"
#include "host/gtk/application.hpp"
#include "lib/command_call.hpp"

namespace quorvant {
namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;
constexpr int failure_exit_code = 101;

bool automation_requested = false;

// What the context thread hands back to the thread that joins it.
struct ContextSlot {
  std::optional<AppContext> context;
};

[[noreturn]] void end_process(int code) {
  spdlog::shutdown();
  std::fflush(nullptr);
  // Worker threads may still be blocked in native calls; nothing waits for them.
  std::_Exit(code);
}

[[noreturn]] void fail(const std::string &report) {
  std::fprintf(stderr, "%s\n", report.c_str());
  end_process(failure_exit_code);
}

void *context_thread_body(void *arg) {
  auto *slot = static_cast<ContextSlot *>(arg);
  try {
#ifdef QUORVANT_AUTOMATION
    // Test build only: lets the end-to-end tests see a failing construction.
    const char *hook = std::getenv("QUORVANT_TEST_FAIL_CONTEXT");
    if (hook && std::strcmp(hook, "1") == 0) throw std::runtime_error("construction failure requested by the test");
#endif
    slot->context.emplace(build_context());
  } catch (...) {
    slot->context.reset();  // the joining thread reports it
  }
  return nullptr;
}

AppContext build_context_on_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, context_stack_size);
  ContextSlot slot;
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_body, &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "gen-app-context");
  pthread_join(thread, nullptr);
  if (!slot.context) fail("the generated application context failed during its creation");
  return std::move(*slot.context);
}

}  // namespace

void run() {
  using host::ApplicationBuilder;
  using host::OperationSet;
  ApplicationBuilder builder;                        // 1. the shell with its defaults
  builder.plugin(OperationSet::opener, true)         // 2. URLs and files, with link interception
      .plugin(OperationSet::shell)                   // 3. the shell's "open"
      .plugin(OperationSet::fs)                      // 4. file system
      .invoke_handler(quorvant::invoke_handler)      // 5. the application's own commands
      .setup([](std::string &) { return true; });    // 6. nothing to set up
  builder.automation(automation_requested);

  AppContext context = build_context_on_thread();   // 7.

  auto outcome = builder.run(std::move(context));    // 8. build, open `main`, loop
  if (auto *error = std::get_if<host::RunError>(&outcome)) {
    fail(error->stage == host::RunError::Stage::build ? "error while running application: " + error->message
                                                      : "error while setting up application: " + error->message);
  }
  end_process(std::get<int>(outcome));               // 9. the loop's exit code
}

void shell_entry(int argc, char **argv) {
#ifdef QUORVANT_AUTOMATION
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation_requested = true;
#else
  (void)argc;  // the shipped program takes no arguments
  (void)argv;
#endif
  run();
  end_process(0);
}

}  // namespace quorvant

int main(int argc, char **argv) { quorvant::shell_entry(argc, argv); }
