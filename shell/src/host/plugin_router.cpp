#include "host/plugin_router.hpp"

namespace quorvant::host {

// Deny by default until the access-control table is in place.
bool handle_plugin_call(const CallOrigin &, CommandCall &call, HostPort &) {
  static const std::string prefix = "plugin:";
  if (call.name.rfind(prefix, 0) != 0) return false;
  call.reply(false, "Command " + call.name.substr(prefix.size()) + " not allowed by ACL");
  return true;
}

const char *link_interception_script() { return ""; }

}  // namespace quorvant::host
