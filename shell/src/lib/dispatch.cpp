#include "lib/command_call.hpp"

namespace quorvant {

// Placeholder until the command table lands: every name is unknown.
bool invoke_handler(CommandCall &) { return false; }

}  // namespace quorvant
