// SMS codes, sign-in with a code or a QR code, token refresh.
#include "reply.hpp"
#include "images.hpp"

#include <iostream>

namespace backend {

void Service::sms(const httplib::Request &req, httplib::Response &res) {
  auto body = read_body(req, res);
  if (!body) return;
  auto plain = keys_.decrypt(text(*body, "data"));
  json request;
  try {
    if (plain) request = json::parse(*plain);
  } catch (const std::exception &) {
  }
  if (!request.is_object()) return unprocessable(res, "请求内容无法解密");
  const std::string phone = text(request, "phone");
  std::string scene = text(request, "scene");
  if (scene.empty()) scene = "login";
  if (!valid_phone(phone)) return unprocessable(res, "请输入正确的手机号");
  if (scene != "login" && scene != "register") return unprocessable(res, "不支持的验证码用途");

  // The limits come before anything about the number is told, so that nobody can
  // find out which numbers are registered faster than codes could be sent to them.
  const std::string client = client_ip(req);
  const std::string limited = transaction(db_, [&]() -> std::string {
    auto recent = db_.prepare("SELECT MAX(created_at), COUNT(*) FROM sms_requests WHERE phone=? AND created_at>?");
    recent.bind_all(phone, now() - 3600);
    recent.step();
    if (!recent.is_null(0) && now() - recent.i64(0) < settings_.sms_min_interval) return "发送过于频繁，请稍后再试";
    if (recent.i64(1) >= settings_.sms_max_per_hour) return "今日发送次数过多，请稍后再试";
    auto mine = db_.prepare("SELECT COUNT(*) FROM sms_requests WHERE client=? AND created_at>?");
    mine.bind_all(client, now() - 3600);
    mine.step();
    if (mine.i64(0) >= settings_.sms_max_per_client) return "发送过于频繁，请稍后再试";
    db_.prepare("INSERT INTO sms_requests(phone, client, created_at) VALUES(?,?,?)").bind_all(phone, client, now()).run();
    return "";
  });
  if (!limited.empty()) return refuse(res, limited, 429);

  auto known = db_.prepare("SELECT uid FROM users WHERE phone=?");
  known.bind_all(phone);
  const bool registered = known.step();
  // The registration page must tell the user that the number is taken; the sign-in page
  // only tells a sent code from a failure.
  if (scene == "register" && registered)
    return ok(res, {{"msg", "该手机号已被注册"}, {"registered", true}});
  if (scene == "login" && !registered) return unprocessable(res, "该手机号未注册");

  char digits[6];
  std::snprintf(digits, sizeof digits, "%05llu", static_cast<unsigned long long>(random_below(100000)));
  const std::string code = digits;
  const std::string no = random_hex(12);
  db_.prepare("INSERT INTO sms_codes(no, phone, scene, code_hash, created_at, expires_at) VALUES(?,?,?,?,?,?)")
      .bind_all(no, phone, scene, sha256_hex(no + ":" + code), now(), now() + settings_.sms_code_ttl)
      .run();
  // The stand-in SMS gateway delivers to the log (and so to the terminal of `make run`).
  std::cout << "sms code for " << phone << " (" << scene << "): " << code << std::endl;
  if (settings_.test_mode) {
    std::lock_guard<std::mutex> lock(last_codes_mutex_);
    last_codes_[phone] = {code, no};
  }
  ok(res, {{"msg", "验证码已发送"}, {"no", no}, {"registered", false}});
}

std::string Service::check_code(const std::string &no, const std::string &code, const std::string &scene,
                                const std::string *phone, bool consume, std::string *phone_out) {
  auto st = db_.prepare("SELECT phone, scene, code_hash, expires_at, attempts, used, verified FROM "
                        "sms_codes WHERE no=?");
  st.bind_all(no);
  if (no.empty() || !st.step()) return "验证码错误或已失效，请重新获取";
  const std::string row_phone = st.text(0);
  if (st.text(1) != scene) return "验证码错误或已失效，请重新获取";
  if (phone && *phone != row_phone) return "手机号与验证码不匹配";
  if (st.i64(5)) return "验证码已使用，请重新获取";
  if (st.i64(3) <= now()) return "验证码已过期，请重新获取";
  if (st.i64(4) >= settings_.sms_max_attempts) return "验证码错误次数过多，请重新获取";
  const bool verified = st.i64(6) != 0;
  if (!equal_constant_time(st.text(2), sha256_hex(no + ":" + code))) {
    db_.prepare("UPDATE sms_codes SET attempts=attempts+1 WHERE no=?").bind_all(no).run();
    return "验证码错误";
  }
  if (consume) {
    // Two sign-ins racing with one code: only one of them uses it.
    db_.prepare("UPDATE sms_codes SET used=1 WHERE no=? AND used=0").bind_all(no).run();
    if (db_.changes() != 1) return "验证码已使用，请重新获取";
  } else if (!verified) {
    // A registration goes through several steps with the same code.
    db_.prepare("UPDATE sms_codes SET verified=1, expires_at=MAX(expires_at, ?) WHERE no=?")
        .bind_all(now() + settings_.register_session_ttl, no)
        .run();
  }
  if (phone_out) *phone_out = row_phone;
  return "";
}


void Service::login(const httplib::Request &req, httplib::Response &res) {
  auto body = read_body(req, res);
  if (!body) return;
  const std::string phone = text(*body, "phone"), code = text(*body, "code"), no = text(*body, "no");
  if (!valid_phone(phone)) return refuse(res, "请输入正确的手机号");
  std::string why = check_code(no, code, "login", &phone, true);
  if (!why.empty()) return refuse(res, why);
  sweep();
  auto st = db_.prepare("SELECT uid FROM users WHERE phone=?");
  st.bind_all(phone);
  if (!st.step()) return refuse(res, "该手机号未注册");
  auto u = load_user(st.i64(0));
  if (!u || u->status != 1) return refuse(res, "账号已被禁用");
  db_.prepare("UPDATE users SET last_ip=?, last_login_at=? WHERE uid=?")
      .bind_all(client_ip(req), now(), u->uid)
      .run();
  u = load_user(u->uid);
  json info = user_info(*u);
  info["token"] = issue_token(u->uid, text(*body, "uuid"));
  info["code"] = 1;
  info["msg"] = "登录成功";
  ok(res, info);
}

void Service::login_refresh(const httplib::Request &req, httplib::Response &res) {
  auto body = read_body(req, res);
  if (!body) return;
  std::string token = text(*body, "token");
  if (token.empty()) token = trim(req.get_header_value("Authorization"));
  const auto uid = field_int(*body, "uid");
  const std::string device = text(*body, "uuid");
  auto st = db_.prepare("SELECT uid, expires_at, device FROM tokens WHERE hash=? AND revoked=0");
  st.bind_all(sha256_hex(token));
  // The old token must be ours, belong to that uid and to the device it was issued to,
  // and be recent enough to exchange.
  if (token.empty() || !uid || !st.step() || st.i64(0) != *uid || st.text(2) != cut(device, 128) ||
      st.i64(1) + settings_.refresh_window <= now())
    return refuse(res, "登录已失效，请重新登录", 401);
  auto u = load_user(*uid);
  if (!u || u->status != 1) return refuse(res, "登录已失效，请重新登录", 401);
  // Exchanged once: of two refreshes racing with one token only one gets a new one.
  db_.prepare("UPDATE tokens SET revoked=1 WHERE hash=? AND revoked=0").bind_all(sha256_hex(token)).run();
  if (db_.changes() != 1) return refuse(res, "登录已失效，请重新登录", 401);
  ok(res, {{"msg", "刷新成功"}, {"token", issue_token(u->uid, device)}, {"uid", u->uid}});
}

void Service::logout(const httplib::Request &req, httplib::Response &res) {
  // Signing out ends the token here too, so a copy of it left behind is worth nothing.
  db_.prepare("UPDATE tokens SET revoked=1 WHERE hash=?").bind_all(sha256_hex(bearer(req))).run();
  ok(res, {{"msg", "已退出登录"}});
}

namespace {
bool valid_no(const std::string &no) {
  if (no.empty() || no.size() > 20) return false;
  return std::all_of(no.begin(), no.end(), [](char c) { return c >= '0' && c <= '9'; });
}
} // namespace

void Service::login_qr(const httplib::Request &req, httplib::Response &res) {
  const std::string no = req.get_param_value("no"), uuid = req.get_param_value("uuid");
  if (!valid_no(no) || uuid.empty() || uuid.size() > 128 || !valid_utf8(uuid))
    return unprocessable(res, "二维码参数错误");
  const std::string client = client_ip(req);
  const std::string why = transaction(db_, [&]() -> std::string {
    auto st = db_.prepare("SELECT uuid FROM qr_sessions WHERE no=?");
    st.bind_all(no);
    if (st.step()) {
      // A number belongs to the device that opened it.
      return st.text(0) == uuid ? "" : "二维码编号已被使用";
    }
    // Anyone may open a code without signing in: a few a minute per client, and codes
    // are forgotten soon after they expire.
    db_.prepare("DELETE FROM qr_sessions WHERE expires_at<?").bind_all(now() - settings_.qr_ttl).run();
    auto mine = db_.prepare("SELECT COUNT(*) FROM qr_sessions WHERE client=? AND created_at>?");
    mine.bind_all(client, now() - 60);
    mine.step();
    if (mine.i64(0) >= settings_.qr_max_per_client) return "请求过于频繁，请稍后再试";
    db_.prepare("INSERT INTO qr_sessions(no, uuid, state, client, created_at, expires_at) VALUES(?,?,?,?,?,?)")
        .bind_all(no, uuid, kQrWaiting, client, now(), now() + settings_.qr_ttl)
        .run();
    return "";
  });
  if (why == "二维码编号已被使用") return refuse(res, why, 409);
  if (!why.empty()) return refuse(res, why, 429);
  res.set_header("Cache-Control", "no-store");
  res.set_content(qr_png("quorvant://login?no=" + no), "image/png");
}

void Service::login_no(const httplib::Request &req, httplib::Response &res) {
  const std::string no = req.get_param_value("no");
  auto st = db_.prepare("SELECT state, uid, expires_at, uuid FROM qr_sessions WHERE no=?");
  st.bind_all(no);
  // Expired and refused codes are failures with a code, so the page asks for a new one.
  // Only the device that opened the code learns about it: to any other it is unknown.
  if (!st.step() || st.text(3) != req.get_param_value("uuid")) return refuse(res, "二维码已失效", 410, kQrExpired);
  const std::string device = st.text(3);
  int state = static_cast<int>(st.i64(0));
  const std::int64_t uid = st.is_null(1) ? 0 : st.i64(1);
  if ((state == kQrWaiting || state == kQrScanned || state == kQrConfirmed) && st.i64(2) <= now()) {
    state = kQrExpired;
    db_.prepare("UPDATE qr_sessions SET state=? WHERE no=?").bind_all(state, no).run();
  }
  switch (state) {
  case kQrWaiting: return ok(res, {{"code", 0}, {"msg", "等待扫码"}});
  case kQrScanned: return ok(res, {{"code", 2}, {"msg", "已扫码，请在手机上确认"}});
  case kQrRefused: return refuse(res, "已拒绝登录", 410, kQrRefused);
  case kQrConfirmed: {
    auto u = load_user(uid);
    if (!u || u->status != 1) {
      db_.prepare("UPDATE qr_sessions SET state=? WHERE no=?").bind_all(kQrRefused, no).run();
      return refuse(res, "账号已被禁用", 410, kQrRefused);
    }
    // The token is handed out once, also to two polls at the same moment.
    db_.prepare("UPDATE qr_sessions SET state=? WHERE no=? AND state=?").bind_all(kQrDelivered, no, kQrConfirmed).run();
    if (db_.changes() != 1) return refuse(res, "二维码已失效", 410, kQrExpired);
    db_.prepare("UPDATE users SET last_ip=?, last_login_at=? WHERE uid=?")
        .bind_all(client_ip(req), now(), uid)
        .run();
    u = load_user(uid);
    json info = user_info(*u);
    info["token"] = issue_token(uid, device);
    info["code"] = 1;
    info["msg"] = "登录成功";
    return ok(res, info);
  }
  default: return refuse(res, "二维码已失效", 410, kQrExpired);
  }
}

} // namespace backend
