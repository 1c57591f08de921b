// The online office editor's access token, issued to the signed-in user (it never ships
// inside the web UI).
#include "reply.hpp"

namespace backend {

namespace {
// The one document the template editor opens in this version.
constexpr const char *kTemplateFileId = "8";
} // namespace

void Service::office_token(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  res.set_header("Cache-Control", "no-store");
  ok(res, {{"data", {{"token", random_hex(16)}, {"fileId", kTemplateFileId}}}});
}

} // namespace backend
