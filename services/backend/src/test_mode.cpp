// Stand-ins for the SMS gateway and the WeChat app; installed only with backend.testMode.
#include "reply.hpp"

namespace backend {

// Each handler reads or writes the service's own state directly, so a test can move a login along
// without the real sender or scanner. Expiry is forced by setting expires_at to one second before
// now() rather than by waiting.
void Service::install_test_routes(httplib::Server &s) {
  // Stand-ins for the SMS gateway and the WeChat app; only with backend.testMode.
  route(s, "GET", "/test/sms/last", [this](auto &req, auto &res) {
    // Held until the reply is built, because the iterator points into the shared map.
    std::lock_guard<std::mutex> lock(last_codes_mutex_);
    auto it = last_codes_.find(req.get_param_value("phone"));
    if (it == last_codes_.end()) return not_found(res, "没有验证码");
    ok(res, {{"phone", it->first}, {"smsCode", it->second.code}, {"no", it->second.no}});
  });
  route(s, "POST", "/test/sms/expire", [this](auto &req, auto &res) {
    auto body = body_of(req).value_or(json::object());
    // A number that matches no row is not an error: the reply is still ok, with changed at 0.
    db_.prepare("UPDATE sms_codes SET expires_at=? WHERE no=?").bind_all(now() - 1, text(body, "no")).run();
    ok(res, {{"changed", db_.changes()}});
  });
  // Moves one QR session to state `to`, provided its present state is in `from` and it has not
  // expired. It writes the reply itself, so callers do nothing after it.
  auto qr_step = [this](const std::string &no, std::initializer_list<int> from, int to,
                        std::optional<std::int64_t> uid, httplib::Response &res) {
    auto st = db_.prepare("SELECT state, expires_at FROM qr_sessions WHERE no=?");
    st.bind_all(no);
    if (!st.step()) return not_found(res, "二维码不存在");
    const int state = static_cast<int>(st.i64(0));
    // Confirming a session that is still kQrWaiting ends here, since confirm passes only
    // kQrScanned. An expires_at equal to now() already counts as expired.
    if (std::find(from.begin(), from.end(), state) == from.end() || st.i64(1) <= now())
      return unprocessable(res, "二维码状态不允许此操作");
    // The uid column is written only by a scan; confirm and refuse pass no uid and so keep the one
    // stored earlier.
    if (uid) db_.prepare("UPDATE qr_sessions SET state=?, uid=? WHERE no=?").bind_all(to, *uid, no).run();
    else db_.prepare("UPDATE qr_sessions SET state=? WHERE no=?").bind_all(to, no).run();
    ok(res, {{"state", to}});
  };
  // qr_step is captured by copy because the handler runs after this function, and its local
  // lambda, are gone.
  route(s, "POST", "/test/qr/scan", [this, qr_step](auto &req, auto &res) {
    auto body = body_of(req).value_or(json::object());
    auto uid = field_int(body, "uid");
    // Checked before the step so that a session is not tied to a user that cannot be loaded.
    if (!uid || !load_user(*uid)) return not_found(res, "用户不存在");
    qr_step(text(body, "no"), {kQrWaiting}, kQrScanned, uid, res);
  });
  route(s, "POST", "/test/qr/confirm", [this, qr_step](auto &req, auto &res) {
    auto body = body_of(req).value_or(json::object());
    qr_step(text(body, "no"), {kQrScanned}, kQrConfirmed, std::nullopt, res);
  });
  route(s, "POST", "/test/qr/refuse", [this, qr_step](auto &req, auto &res) {
    auto body = body_of(req).value_or(json::object());
    qr_step(text(body, "no"), {kQrWaiting, kQrScanned}, kQrRefused, std::nullopt, res);
  });
  route(s, "POST", "/test/qr/expire", [this](auto &req, auto &res) {
    auto body = body_of(req).value_or(json::object());
    db_.prepare("UPDATE qr_sessions SET expires_at=? WHERE no=?").bind_all(now() - 1, text(body, "no")).run();
    ok(res, {{"changed", db_.changes()}});
  });
  route(s, "POST", "/test/wechat/bind", [this](auto &req, auto &res) {
    auto body = body_of(req).value_or(json::object());
    // A missing "bound" means bind; an explicit false unbinds.
    const bool bound = !body.contains("bound") || body["bound"] == true;
    if (auto uid = field_int(body, "uid"))
      db_.prepare("UPDATE users SET wechat_bound=? WHERE uid=?").bind_all(bound ? 1 : 0, *uid).run();
    else
      db_.prepare("UPDATE users SET wechat_bound=? WHERE bind_ticket=?")
          .bind_all(bound ? 1 : 0, text(body, "ticket"))
          .run();
    if (db_.changes() == 0) return not_found(res, "用户不存在");
    ok(res);
  });
  route(s, "POST", "/test/token/expire", [this](auto &req, auto &res) {
    auto body = body_of(req).value_or(json::object());
    // Token rows are keyed by hash, so the plain token from the body is hashed before the lookup.
    db_.prepare("UPDATE tokens SET expires_at=? WHERE hash=?")
        .bind_all(now() - 1, sha256_hex(text(body, "token")))
        .run();
    ok(res, {{"changed", db_.changes()}});
  });
  route(s, "POST", "/test/feedback/reply", [this](auto &req, auto &res) {
    auto body = body_of(req).value_or(json::object());
    db_.prepare("UPDATE feedback SET reply=? WHERE id=?")
        .bind_all(text(body, "reply"), field_int(body, "id").value_or(0))
        .run();
    ok(res, {{"changed", db_.changes()}});
  });
}

} // namespace backend
