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

  auto known = db_.prepare("SELECT uid FROM users WHERE phone=?");
  known.bind_all(phone);
  const bool registered = known.step();
  if (scene == "register" && registered)
    return ok(res, {{"msg", "该手机号已被注册"}, {"registered", true}});
  if (scene == "login" && !registered) return unprocessable(res, "该手机号未注册");

  auto recent = db_.prepare("SELECT MAX(created_at), COUNT(*) FROM sms_codes WHERE phone=? AND created_at>?");
  recent.bind_all(phone, now() - 3600);
  recent.step();
  if (!recent.is_null(0) && now() - recent.i64(0) < settings_.sms_min_interval)
    return refuse(res, "发送过于频繁，请稍后再试", 429);
  if (recent.i64(1) >= settings_.sms_max_per_hour) return refuse(res, "今日发送次数过多，请稍后再试", 429);

  char digits[6];
  std::snprintf(digits, sizeof digits, "%05llu", static_cast<unsigned long long>(random_below(100000)));
  const std::string code = digits;
  const std::string no = random_hex(12);
  db_.prepare("INSERT INTO sms_codes(no, phone, scene, code_hash, created_at, expires_at) VALUES(?,?,?,?,?,?)")
      .bind_all(no, phone, scene, sha256_hex(no + ":" + code), now(), now() + settings_.sms_code_ttl)
      .run();
  if (settings_.test_mode) {
    // Test mode stands in for the SMS gateway: the code goes to the log and the test endpoint.
    last_codes_[phone] = {code, no};
    std::cout << "test mode: sms code for " << phone << " (" << scene << "): " << code << std::endl;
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
    db_.prepare("UPDATE sms_codes SET used=1 WHERE no=?").bind_all(no).run();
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
  auto st = db_.prepare("SELECT uid, expires_at FROM tokens WHERE hash=? AND revoked=0");
  st.bind_all(sha256_hex(token));
  // The old token must be ours, belong to that uid and be recent enough to exchange.
  if (token.empty() || !uid || !st.step() || st.i64(0) != *uid ||
      st.i64(1) + settings_.refresh_window <= now())
    return refuse(res, "登录已失效，请重新登录", 401);
  auto u = load_user(*uid);
  if (!u || u->status != 1) return refuse(res, "登录已失效，请重新登录", 401);
  db_.prepare("UPDATE tokens SET revoked=1 WHERE hash=?").bind_all(sha256_hex(token)).run();
  ok(res, {{"msg", "刷新成功"}, {"token", issue_token(u->uid, text(*body, "uuid"))}, {"uid", u->uid}});
}

namespace {
bool valid_no(const std::string &no) {
  if (no.empty() || no.size() > 20) return false;
  return std::all_of(no.begin(), no.end(), [](char c) { return c >= '0' && c <= '9'; });
}
} // namespace

void Service::login_qr(const httplib::Request &req, httplib::Response &res) {
  const std::string no = req.get_param_value("no"), uuid = req.get_param_value("uuid");
  if (!valid_no(no) || uuid.size() > 128) return unprocessable(res, "二维码参数错误");
  auto st = db_.prepare("SELECT uuid, state, expires_at FROM qr_sessions WHERE no=?");
  st.bind_all(no);
  if (st.step()) {
    // A number belongs to the device that opened it.
    if (st.text(0) != uuid) return refuse(res, "二维码编号已被使用", 409);
  } else {
    db_.prepare("INSERT INTO qr_sessions(no, uuid, state, created_at, expires_at) VALUES(?,?,?,?,?)")
        .bind_all(no, uuid, kQrWaiting, now(), now() + settings_.qr_ttl)
        .run();
  }
  res.set_header("Cache-Control", "no-store");
  res.set_content(qr_png("quorvant://login?no=" + no), "image/png");
}

void Service::login_no(const httplib::Request &req, httplib::Response &res) {
  const std::string no = req.get_param_value("no");
  auto st = db_.prepare("SELECT state, uid, expires_at FROM qr_sessions WHERE no=?");
  st.bind_all(no);
  // Expired and refused codes are failures with a code, so the page asks for a new one.
  if (!st.step()) return refuse(res, "二维码已失效", 410, kQrExpired);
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
    // The token is handed out once.
    db_.prepare("UPDATE qr_sessions SET state=? WHERE no=?").bind_all(kQrDelivered, no).run();
    auto sess = db_.prepare("SELECT uuid FROM qr_sessions WHERE no=?");
    sess.bind_all(no);
    sess.step();
    db_.prepare("UPDATE users SET last_ip=?, last_login_at=? WHERE uid=?")
        .bind_all(client_ip(req), now(), uid)
        .run();
    u = load_user(uid);
    json info = user_info(*u);
    info["token"] = issue_token(uid, sess.text(0));
    info["code"] = 1;
    info["msg"] = "登录成功";
    return ok(res, info);
  }
  default: return refuse(res, "二维码已失效", 410, kQrExpired);
  }
}

} // namespace backend
