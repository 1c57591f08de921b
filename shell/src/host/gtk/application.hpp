// The web-view application shell on GTK + WebKitGTK, as start-up sees it: a
// builder that collects the operation sets, the command handler and the setup
// step, then builds the window from the AppContext and runs the event loop.
// No GTK type appears here, so start-up code stays free of the toolkit.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app_context.hpp"
#include "lib/command_call.hpp"

namespace quorvant::host {

// The local origin that serves the embedded web UI.
inline constexpr const char *local_scheme = "quorvant";
inline constexpr const char *local_origin = "quorvant://localhost";

enum class OperationSet { opener, shell, fs };

struct RunError {
  enum class Stage { build, setup };
  Stage stage;
  std::string message;
};

class ApplicationBuilder {
 public:
  using CommandHandler = std::function<bool(CommandCall &)>;
  using SetupStep = std::function<bool(std::string &error)>;

  ApplicationBuilder();
  ~ApplicationBuilder();
  ApplicationBuilder(ApplicationBuilder &&) noexcept;
  ApplicationBuilder &operator=(ApplicationBuilder &&) noexcept;

  ApplicationBuilder &plugin(OperationSet set, bool link_interception = false);
  ApplicationBuilder &invoke_handler(CommandHandler handler);
  ApplicationBuilder &setup(SetupStep step);
  // Test build only: lets WebKitWebDriver drive the window.
  ApplicationBuilder &automation(bool enabled);

  // Builds the application from the context and runs the event loop on the calling
  // thread. Returns the loop's exit code (0 once the window `main` is closed), or
  // the failure of building the application or of setting up its window.
  std::variant<int, RunError> run(AppContext context);

  struct Options;  // defined by the GTK host

 private:
  std::unique_ptr<Options> options_;
};

}  // namespace quorvant::host
