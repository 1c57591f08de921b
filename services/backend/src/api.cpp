// The HTTP face of the back end. Conventions the page relies on:
//  - success is 200; a refusal the caller reads through `code` is 200 {code:-1, msg};
//  - a refusal whose caller only tells success from failure is 422 {code:-1, msg}, so that
//    the page shows the message instead of reporting success;
//  - 401 only for a missing, unknown or expired token, 403 for a missing right;
//  - never 400: the page answers 400 and 401 by refreshing the token.
#include "service.hpp"

#include "embedded.hpp"
#include "images.hpp"

#include <ctime>
#include <iostream>
#include <regex>
#include <set>

namespace backend {
namespace {

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

void send(httplib::Response &res, int status, const json &body) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}
void ok(httplib::Response &res, json body = json::object()) {
  if (!body.contains("code")) body["code"] = 1;
  if (!body.contains("msg")) body["msg"] = "ok";
  send(res, 200, body);
}
void refuse(httplib::Response &res, const std::string &msg, int status = 200, int code = -1) {
  send(res, status, {{"code", code}, {"msg", msg}});
}
void unprocessable(httplib::Response &res, const std::string &msg) { refuse(res, msg, 422); }
void forbidden(httplib::Response &res) { refuse(res, "没有权限", 403); }
void not_found(httplib::Response &res, const std::string &msg) { refuse(res, msg, 404); }

std::optional<json> body_of(const httplib::Request &req) {
  if (req.body.empty()) return json::object();
  try {
    json j = json::parse(req.body);
    if (j.is_object()) return j;
  } catch (const std::exception &) {
  }
  return std::nullopt;
}

// Numbers arrive as numbers or as their text.
std::optional<std::int64_t> as_int(const json &v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
    return std::nullopt;
  }
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    for (std::size_t k = i; k < s.size(); ++k)
      if (s[k] < '0' || s[k] > '9') return std::nullopt;
    return std::stoll(s);
  }
  return std::nullopt;
}
std::optional<std::int64_t> field_int(const json &j, const char *key) {
  return j.contains(key) ? as_int(j[key]) : std::nullopt;
}
std::string text(const json &j, const char *key) {
  if (!j.contains(key)) return "";
  const json &v = j[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return "";
}
std::string trim(const std::string &s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}
std::size_t chars(const std::string &utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}
bool valid_phone(const std::string &p) {
  static const std::regex re("^1[3-9][0-9]{9}$");
  return std::regex_match(p, re);
}
// Empty, 0, -1 and null mean "none" for the optional references (department, head).
bool none_ref(const json &v) {
  if (v.is_null()) return true;
  if (v.is_string() && (v.get<std::string>().empty() || v.get<std::string>() == "no")) return true;
  auto i = as_int(v);
  return i && (*i == 0 || *i == -1);
}
json ref_json(const std::optional<std::int64_t> &v) { return v ? json(*v) : json(""); }
std::string client_ip(const httplib::Request &req) { return req.remote_addr; }

} // namespace

Service::Service(Settings settings)
    : settings_(std::move(settings)),
      db_((std::filesystem::create_directories(settings_.data_dir), (settings_.data_dir / "backend.db").string())),
      keys_(KeyPair::load_or_create(settings_.data_dir / "keys", settings_.public_key_file)) {
  create_schema(db_);
  seed_if_empty(db_);
  sweep();
  china_body_ = std::string("[{\"code\":1,\"msg\":\"ok\",\"data\":") + embedded::china_json + "}]";
}

void Service::route(httplib::Server &s, const char *method, const std::string &pattern, Handler h) {
  auto wrapped = [this, h](const httplib::Request &req, httplib::Response &res) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      h(req, res);
    } catch (const std::exception &e) {
      std::cerr << "error in " << req.method << " " << req.path << ": " << e.what() << std::endl;
      refuse(res, "服务器错误", 500);
    }
  };
  const std::string m = method;
  if (m == "GET") s.Get(pattern, wrapped);
  else if (m == "POST") s.Post(pattern, wrapped);
  else if (m == "PUT") s.Put(pattern, wrapped);
  else if (m == "DELETE") s.Delete(pattern, wrapped);
}

void Service::install(httplib::Server &s) {
  s.set_payload_max_length(24u * 1024u * 1024u);

  // CORS for the shell's own origin; the Authorization header carries the raw token.
  s.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
    const std::string origin = req.get_header_value("Origin");
    const bool allowed_origin =
        !origin.empty() && std::find(settings_.allowed_origins.begin(), settings_.allowed_origins.end(),
                                     origin) != settings_.allowed_origins.end();
    if (allowed_origin) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Vary", "Origin");
    }
    if (req.method == "OPTIONS") {
      if (!allowed_origin) {
        refuse(res, "来源不被允许", 403);
        return httplib::Server::HandlerResponse::Handled;
      }
      res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
      res.set_header("Access-Control-Max-Age", "600");
      res.status = 200;
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request &, httplib::Response &res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        // Malformed requests are refused without 400, which the page reads as a bad token.
        const int status = res.status == 400 ? 422 : res.status;
        refuse(res, status == 404 ? "接口不存在" : "请求失败", status);
        return httplib::Server::HandlerResponse::Handled;
      }));
  s.set_logger([](const httplib::Request &req, const httplib::Response &res) {
    // Paths only: no query strings, headers or bodies (tokens and codes stay out of the log).
    std::cout << req.method << " " << req.path << " " << res.status << std::endl;
  });

  route(s, "GET", "/healthz", [](auto &, auto &res) { ok(res, {{"status", "ok"}}); });

  route(s, "POST", "/sms", [this](auto &q, auto &r) { sms(q, r); });
  route(s, "POST", "/login", [this](auto &q, auto &r) { login(q, r); });
  route(s, "POST", "/login/refresh", [this](auto &q, auto &r) { login_refresh(q, r); });
  route(s, "GET", "/login/qr", [this](auto &q, auto &r) { login_qr(q, r); });
  route(s, "GET", "/login/no", [this](auto &q, auto &r) { login_no(q, r); });
  route(s, "POST", "/register/license", [this](auto &q, auto &r) { register_license(q, r); });
  route(s, "POST", "/register/id", [this](auto &q, auto &r) { register_id(q, r); });
  route(s, "POST", "/register/company", [this](auto &q, auto &r) { register_company(q, r); });
  route(s, "POST", "/register/inject", [this](auto &q, auto &r) { register_inject(q, r); });

  route(s, "GET", "/document/3.html", [](auto &, auto &res) {
    ok(res, {{"id", 3}, {"title", "用户协议"}, {"content", embedded::agreement_html}});
  });
  route(s, "GET", R"(/document/[^/]+\.html)", [](auto &, auto &res) { not_found(res, "文档不存在"); });
  route(s, "GET", "/china", [this](auto &, auto &res) {
    res.set_content(china_body_, "application/json; charset=utf-8");
  });

  route(s, "GET", "/company/user", [this](auto &q, auto &r) { users_get(q, r); });
  route(s, "POST", "/company/user", [this](auto &q, auto &r) { users_add(q, r); });
  route(s, "PUT", "/company/user", [this](auto &q, auto &r) { users_update(q, r); });
  route(s, "DELETE", "/company/user", [this](auto &q, auto &r) { users_delete(q, r); });
  route(s, "GET", "/company/department", [this](auto &q, auto &r) { departments_get(q, r, 0); });
  route(s, "GET", "/company/department/user", [this](auto &q, auto &r) { departments_get(q, r, 1); });
  route(s, "GET", "/company/department/list", [this](auto &q, auto &r) { departments_get(q, r, 2); });
  route(s, "POST", "/company/department", [this](auto &q, auto &r) { departments_add(q, r); });
  route(s, "PUT", "/company/department", [this](auto &q, auto &r) { departments_update(q, r); });
  route(s, "DELETE", "/company/department", [this](auto &q, auto &r) { departments_delete(q, r); });
  route(s, "GET", "/company/access", [this](auto &q, auto &r) { groups_get(q, r); });
  // The page asks for this path with a trailing blank.
  route(s, "GET", R"(/company/access/user(?: |%20)?)", [this](auto &q, auto &r) { groups_own(q, r); });
  route(s, "POST", "/company/access", [this](auto &q, auto &r) { groups_add(q, r); });
  route(s, "PUT", "/company/access", [this](auto &q, auto &r) { groups_update(q, r); });
  route(s, "DELETE", "/company/access", [this](auto &q, auto &r) { groups_delete(q, r); });

  route(s, "GET", "/v1/feedback", [this](auto &q, auto &r) { feedback_get(q, r); });
  route(s, "POST", "/v1/feedback", [this](auto &q, auto &r) { feedback_add(q, r); });
  route(s, "GET", "/v1/bind/wechat", [this](auto &q, auto &r) { bind_state(q, r); });
  route(s, "GET", "/v1/bind/wechat.png", [this](auto &q, auto &r) { bind_png(q, r); });
  route(s, "GET", "/users/profile", [this](auto &q, auto &r) { profile_get(q, r); });
  route(s, "POST", "/users/profile", [this](auto &q, auto &r) { profile_update(q, r); });
  route(s, "GET", "/users/sensitive", [this](auto &q, auto &r) { sensitive(q, r); });

  if (settings_.test_mode) install_test_routes(s);
}

// ---------------------------------------------------------------- sessions and rights

void Service::sweep() {
  // Tokens past their refresh window, and codes and QR sessions older than a day, are of no use.
  const std::int64_t t = now();
  db_.prepare("DELETE FROM tokens WHERE expires_at<? OR revoked=1 AND issued_at<?")
      .bind_all(t - settings_.refresh_window, t - 86400)
      .run();
  db_.prepare("DELETE FROM sms_codes WHERE created_at<? AND expires_at<?").bind_all(t - 86400, t).run();
  db_.prepare("DELETE FROM qr_sessions WHERE created_at<?").bind_all(t - 86400).run();
}

std::optional<User> Service::load_user(std::int64_t uid) {
  auto st = db_.prepare("SELECT uid, company_id, access_id, department_id, nickname, phone, face, "
                        "position, status, last_ip FROM users WHERE uid=?");
  st.bind_all(uid);
  if (!st.step()) return std::nullopt;
  User u;
  u.uid = st.i64(0);
  u.company_id = st.i64(1);
  if (!st.is_null(2)) u.access_id = st.i64(2);
  if (!st.is_null(3)) u.department_id = st.i64(3);
  u.nickname = st.text(4);
  u.phone = st.text(5);
  u.face = st.text(6);
  u.position = st.text(7);
  u.status = static_cast<int>(st.i64(8));
  u.last_ip = st.text(9);
  return u;
}

std::optional<User> Service::authenticate(const httplib::Request &req, httplib::Response &res) {
  std::string token = req.get_header_value("Authorization");
  if (token.rfind("Bearer ", 0) == 0) token = token.substr(7);
  token = trim(token);
  if (!token.empty()) {
    auto st = db_.prepare("SELECT uid FROM tokens WHERE hash=? AND revoked=0 AND expires_at>?");
    st.bind_all(sha256_hex(token), now());
    if (st.step()) {
      auto u = load_user(st.i64(0));
      if (u && u->status == 1) return u;
    }
  }
  refuse(res, "登录已失效，请重新登录", 401);
  return std::nullopt;
}

json Service::power_of(const User &u) {
  if (u.is_admin()) return full_power();
  if (!u.access_id) return normalise_power(json::object());
  auto st = db_.prepare("SELECT power FROM access_groups WHERE id=? AND company_id=?");
  st.bind_all(*u.access_id, u.company_id);
  if (!st.step()) return normalise_power(json::object());
  return normalise_power(json::parse(st.text(0)));
}

bool Service::allowed(const User &u, const std::string &module, const std::string &flag) {
  if (u.is_admin()) return true;
  const json p = power_of(u);
  return p.contains(module) && p[module].value(flag, false);
}

std::string Service::issue_token(std::int64_t uid, const std::string &device) {
  const std::string token = random_hex(32);
  db_.prepare("INSERT INTO tokens(hash, uid, device, issued_at, expires_at) VALUES(?,?,?,?,?)")
      .bind_all(sha256_hex(token), uid, device.substr(0, 128), now(), now() + settings_.token_ttl)
      .run();
  return token;
}

json Service::roster_member(const User &u, bool full) {
  std::string dept_name, access_name;
  json manager = json::array();
  if (u.department_id) {
    auto st = db_.prepare("SELECT d.name, h.nickname FROM departments d LEFT JOIN users h ON "
                          "h.uid=d.head_uid WHERE d.id=?");
    st.bind_all(*u.department_id);
    if (st.step()) {
      dept_name = st.text(0);
      if (!st.is_null(1)) manager.push_back({{"name", st.text(1)}});
    }
  }
  if (u.is_admin()) access_name = kSystemAdminGroup;
  else if (u.access_id) {
    auto st = db_.prepare("SELECT name FROM access_groups WHERE id=?");
    st.bind_all(*u.access_id);
    if (st.step()) access_name = st.text(0);
  }
  json m = {{"uid", u.uid},
            {"nickname", u.nickname},
            {"face", u.face},
            {"departmentId", ref_json(u.department_id)},
            {"department", dept_name},
            {"position", u.position},
            {"accessId", u.access_id ? json(*u.access_id) : json("")},
            {"accessName", access_name},
            {"status", u.status},
            {"manager", manager}};
  if (full) {
    m["phone"] = u.phone;
    m["lastIp"] = u.last_ip;
  }
  return m;
}

json Service::user_info(const User &u) {
  json info = roster_member(u, true);
  auto st = db_.prepare("SELECT name FROM companies WHERE id=?");
  st.bind_all(u.company_id);
  info["companyId"] = u.company_id;
  info["company"] = st.step() ? st.text(0) : "";
  info["access"] = {{"name", info["accessName"]}, {"power", power_of(u)}};
  return info;
}

// ---------------------------------------------------------------- SMS codes

void Service::sms(const httplib::Request &req, httplib::Response &res) {
  auto body = body_of(req);
  if (!body) return unprocessable(res, "请求格式错误");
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

// ---------------------------------------------------------------- sign-in

void Service::login(const httplib::Request &req, httplib::Response &res) {
  auto body = body_of(req);
  if (!body) return unprocessable(res, "请求格式错误");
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
  auto body = body_of(req);
  if (!body) return unprocessable(res, "请求格式错误");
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
constexpr int kQrWaiting = 0, kQrScanned = 2, kQrConfirmed = 3, kQrDelivered = 4, kQrExpired = -1,
              kQrRefused = -2;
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

// ---------------------------------------------------------------- registration

namespace {
const char *const kLicenceFields[] = {"Name", "RegNum", "SetDate", "Period", "Capital",
                                      "Person", "Address", "Business"};
const char *const kIdFrontFields[] = {"Name", "Sex", "Nation", "Birth", "Address", "IdNum"};
const char *const kIdBackFields[] = {"Authority", "ValidDate"};

// The stand-in for text recognition: the picture carries a QR code with the document's fields.
std::optional<json> recognise(const std::string &data_url, const std::string &kind) {
  auto bytes = image_bytes_from_data_url(data_url);
  if (!bytes) return std::nullopt;
  auto qr = read_qr(*bytes);
  if (!qr) return std::nullopt;
  try {
    json j = json::parse(*qr);
    if (j.is_object() && j.value("kind", "") == kind) return j;
  } catch (const std::exception &) {
  }
  return std::nullopt;
}
std::string upper(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}
} // namespace

void Service::register_license(const httplib::Request &req, httplib::Response &res) {
  auto body = body_of(req);
  if (!body) return unprocessable(res, "请求格式错误");
  const std::string no = text(*body, "no");
  std::string why = check_code(no, text(*body, "code"), "register", nullptr, false);
  if (!why.empty()) return refuse(res, why);
  auto doc = recognise(text(*body, "base64"), "business-licence");
  if (!doc) return refuse(res, "无法识别营业执照");
  json licence = json::object();
  for (const char *f : kLicenceFields) licence[f] = text(*doc, f);
  if (licence["Name"] == "" || licence["RegNum"] == "" || licence["Person"] == "")
    return refuse(res, "无法识别营业执照");
  auto reg = db_.prepare("SELECT id FROM companies WHERE reg_num=?");
  reg.bind_all(licence["RegNum"].get<std::string>());
  if (reg.step()) return refuse(res, "该企业已注册");
  db_.prepare("UPDATE sms_codes SET licence=?, id_card=NULL WHERE no=?").bind_all(licence.dump(), no).run();
  auto known = db_.prepare("SELECT activated FROM known_companies WHERE reg_num=?");
  known.bind_all(licence["RegNum"].get<std::string>());
  if (known.step() && known.i64(0) == 0) {
    // Known from the maker's other platforms: the page goes on to activation.
    json reply = licence;
    reply["code"] = 2;
    reply["msg"] = "该企业已开通其他平台，请激活";
    return send(res, 409, reply);
  }
  json reply = licence;
  ok(res, reply);
}

void Service::register_id(const httplib::Request &req, httplib::Response &res) {
  auto body = body_of(req);
  if (!body) return unprocessable(res, "请求格式错误");
  const std::string no = text(*body, "no");
  std::string why = check_code(no, text(*body, "code"), "register", nullptr, false);
  if (!why.empty()) return refuse(res, why);
  auto st = db_.prepare("SELECT licence FROM sms_codes WHERE no=?");
  st.bind_all(no);
  if (!st.step() || st.is_null(0)) return refuse(res, "请先上传营业执照");
  auto front = recognise(text(*body, "front"), "id-card-front");
  auto back = recognise(text(*body, "back"), "id-card-back");
  if (!front || !back || text(*front, "Name").empty() || text(*front, "IdNum").empty())
    return refuse(res, "无法识别身份证");
  json card = json::object();
  for (const char *f : kIdFrontFields) card[f] = text(*front, f);
  for (const char *f : kIdBackFields) card[f] = text(*back, f);
  db_.prepare("UPDATE sms_codes SET id_card=? WHERE no=?").bind_all(card.dump(), no).run();
  ok(res, card);
}

json Service::new_company(const json &licence, const std::string &phone, const std::string &admin_name,
                          const json &extra) {
  db_.prepare("INSERT INTO companies(name, reg_num, legal_person, details, created_at) VALUES(?,?,?,?,?)")
      .bind_all(text(licence, "Name"), text(licence, "RegNum"), text(licence, "Person"), extra.dump(), now())
      .run();
  const std::int64_t company = db_.last_id();
  create_default_groups(db_, company);
  db_.prepare("INSERT INTO users(company_id, phone, nickname, position, access_id, status, created_at) "
              "VALUES(?,?,?,?,?,1,?)")
      .bind_all(company, phone, admin_name, "管理员", kSystemAdminAccessId, now())
      .run();
  return {{"companyId", company}, {"uid", db_.last_id()}};
}

void Service::register_company(const httplib::Request &req, httplib::Response &res) {
  auto body = body_of(req);
  if (!body) return unprocessable(res, "请求格式错误");
  const std::string no = text(*body, "no");
  std::string phone;
  std::string why = check_code(no, text(*body, "code"), "register", nullptr, false, &phone);
  if (!why.empty()) return refuse(res, why);
  auto st = db_.prepare("SELECT licence, id_card FROM sms_codes WHERE no=?");
  st.bind_all(no);
  if (!st.step() || st.is_null(0)) return refuse(res, "请先上传营业执照");
  if (st.is_null(1)) return refuse(res, "请先上传法人身份证");
  const json licence = json::parse(st.text(0)), card = json::parse(st.text(1));
  if (text(card, "Name") != text(licence, "Person")) return refuse(res, "身份证姓名与营业执照法人名称不一致");
  const std::string logo = text(*body, "logo");
  if (logo.empty()) return refuse(res, "请上传企业LOGO");
  if (logo.size() > 4u * 1024u * 1024u) return refuse(res, "企业LOGO过大");
  auto taken = db_.prepare("SELECT 1 FROM users WHERE phone=?");
  taken.bind_all(phone);
  if (taken.step()) return refuse(res, "该手机号已被注册");
  auto reg = db_.prepare("SELECT 1 FROM companies WHERE reg_num=? UNION SELECT 1 FROM known_companies "
                         "WHERE reg_num=? AND activated=0");
  reg.bind_all(text(licence, "RegNum"), text(licence, "RegNum"));
  if (reg.step()) return refuse(res, "该企业已注册或需激活");
  json extra = json::object();
  for (const char *f : {"postcode", "phone", "fax", "email", "website", "remark", "logo"})
    extra[f] = text(*body, f).substr(0, std::string(f) == "logo" ? std::string::npos : 500);
  extra["licence"] = licence;
  json created = transaction(db_, [&] {
    json c = new_company(licence, phone, text(card, "Name"), extra);
    db_.prepare("UPDATE sms_codes SET used=1 WHERE no=?").bind_all(no).run();
    return c;
  });
  ok(res, {{"msg", "注册成功"}, {"data", created}});
}

void Service::register_inject(const httplib::Request &req, httplib::Response &res) {
  // The page takes any answer to this step as success, so refusals are failures here.
  auto body = body_of(req);
  if (!body) return unprocessable(res, "请求格式错误");
  const std::string no = text(*body, "no");
  std::string phone;
  std::string why = check_code(no, text(*body, "code"), "register", nullptr, false, &phone);
  if (!why.empty()) return unprocessable(res, why);
  auto st = db_.prepare("SELECT licence FROM sms_codes WHERE no=?");
  st.bind_all(no);
  if (!st.step() || st.is_null(0)) return unprocessable(res, "请先上传营业执照");
  const json licence = json::parse(st.text(0));
  const std::string reg_num = text(*body, "RegNum");
  if (reg_num != text(licence, "RegNum")) return unprocessable(res, "统一社会信用代码与营业执照不一致");
  auto known = db_.prepare("SELECT name, legal_person, legal_id_num, members, activated FROM "
                           "known_companies WHERE reg_num=?");
  known.bind_all(reg_num);
  if (!known.step()) return unprocessable(res, "未找到该企业");
  if (known.i64(4)) return unprocessable(res, "该企业已开通");
  if (trim(text(*body, "name")) != known.text(1) || upper(trim(text(*body, "IdNum"))) != upper(known.text(2)))
    return unprocessable(res, "法人姓名或身份证号不正确");
  auto taken = db_.prepare("SELECT 1 FROM users WHERE phone=?");
  taken.bind_all(phone);
  if (taken.step()) return unprocessable(res, "该手机号已被注册");
  const json known_licence = {{"Name", known.text(0)}, {"RegNum", reg_num}, {"Person", known.text(1)}};
  const json members = json::parse(known.text(3));
  const std::string person = known.text(1);
  const bool sync = body->value("sync", false) == true;
  json created = transaction(db_, [&] {
    json c = new_company(known_licence, phone, person, {{"licence", licence}});
    const std::int64_t company = c["companyId"];
    if (sync) {
      std::map<std::string, std::int64_t> depts;
      for (const json &m : members) {
        const std::string phone_m = text(m, "phone");
        auto exists = db_.prepare("SELECT 1 FROM users WHERE phone=?");
        exists.bind_all(phone_m);
        if (!valid_phone(phone_m) || exists.step()) continue;
        std::optional<std::int64_t> dept;
        const std::string dname = text(m, "department");
        if (!dname.empty()) {
          if (!depts.count(dname)) {
            db_.prepare("INSERT INTO departments(company_id, name) VALUES(?,?)").bind_all(company, dname).run();
            depts[dname] = db_.last_id();
          }
          dept = depts[dname];
        }
        auto g = db_.prepare("SELECT id FROM access_groups WHERE company_id=? AND name=?");
        g.bind_all(company, text(m, "position"));
        std::optional<std::int64_t> group;
        if (g.step()) group = g.i64(0);
        db_.prepare("INSERT INTO users(company_id, phone, nickname, position, department_id, access_id, "
                    "created_at) VALUES(?,?,?,?,?,?,?)")
            .bind_all(company, phone_m, text(m, "nickname"), text(m, "position"), dept, group, now())
            .run();
      }
    }
    db_.prepare("UPDATE known_companies SET activated=1 WHERE reg_num=?").bind_all(reg_num).run();
    db_.prepare("UPDATE sms_codes SET used=1 WHERE no=?").bind_all(no).run();
    return c;
  });
  ok(res, {{"msg", "开通成功"}, {"data", created}});
}

// ---------------------------------------------------------------- roster

void Service::users_get(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  // Everyone may list the colleagues' names (the project form needs them); phone numbers
  // and sign-in addresses only with the right to read the roster.
  const bool full = allowed(*me, "花名册", "read");
  std::string sql = "SELECT uid FROM users WHERE company_id=?";
  std::optional<std::int64_t> dept;
  bool without_department = false;
  const std::string d = req.has_param("department") ? req.get_param_value("department")
                                                    : req.get_param_value("departmentId");
  if (req.has_param("department") || req.has_param("departmentId")) {
    if (d.empty() || d == "no") without_department = true;
    else if (auto v = as_int(json(d))) dept = *v;
    else return ok(res, {{"data", json::array()}});
  }
  if (without_department) sql += " AND department_id IS NULL";
  if (dept) sql += " AND department_id=?";
  sql += " ORDER BY uid";
  auto st = db_.prepare(sql);
  st.bind(1, me->company_id);
  if (dept) st.bind(2, *dept);
  std::vector<std::int64_t> uids;
  while (st.step()) uids.push_back(st.i64(0));
  json list = json::array();
  for (auto uid : uids)
    if (auto u = load_user(uid)) list.push_back(roster_member(*u, full));
  ok(res, {{"data", list}});
}

namespace {
// The name rules of the roster form, as far as the server must hold them.
std::string check_name(const std::string &name) {
  if (name.empty()) return "姓名不能为空";
  if (chars(name) > 20) return "姓名长度不能超过20个字符";
  return "";
}
} // namespace

void Service::users_add(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  if (!allowed(*me, "花名册", "add")) return forbidden(res);
  auto body = body_of(req);
  if (!body) return unprocessable(res, "请求格式错误");
  const std::string name = trim(body->contains("name") ? text(*body, "name") : text(*body, "nickname"));
  const std::string phone = trim(text(*body, "phone"));
  if (auto why = check_name(name); !why.empty()) return unprocessable(res, why);
  if (!valid_phone(phone)) return unprocessable(res, "请输入正确的手机号格式");
  auto taken = db_.prepare("SELECT 1 FROM users WHERE phone=?");
  taken.bind_all(phone);
  if (taken.step()) return unprocessable(res, "该手机号已存在");
  std::optional<std::int64_t> dept, access;
  if (body->contains("departmentId") && !none_ref((*body)["departmentId"])) {
    dept = as_int((*body)["departmentId"]);
    auto d = db_.prepare("SELECT 1 FROM departments WHERE id=? AND company_id=?");
    d.bind_all(dept.value_or(0), me->company_id);
    if (!dept || !d.step()) return unprocessable(res, "部门不存在");
  }
  if (body->contains("accessId") && !(*body)["accessId"].is_null() && text(*body, "accessId") != "") {
    access = as_int((*body)["accessId"]);
    if (!access) return unprocessable(res, "权限组不存在");
    if (*access == kSystemAdminAccessId) {
      if (!me->is_admin()) return unprocessable(res, "只有系统管理员可以设置系统管理员");
    } else {
      auto g = db_.prepare("SELECT 1 FROM access_groups WHERE id=? AND company_id=?");
      g.bind_all(*access, me->company_id);
      if (!g.step()) return unprocessable(res, "权限组不存在");
    }
  }
  db_.prepare("INSERT INTO users(company_id, phone, nickname, face, position, department_id, access_id, "
              "status, created_at) VALUES(?,?,?,?,?,?,?,1,?)")
      .bind_all(me->company_id, phone, name, text(*body, "face").substr(0, 512),
                trim(text(*body, "position")).substr(0, 200), dept, access, now())
      .run();
  const auto uid = db_.last_id();
  ok(res, {{"msg", "添加成功"}, {"data", roster_member(*load_user(uid), true)}});
}

void Service::users_update(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  if (!allowed(*me, "花名册", "modify")) return forbidden(res);
  auto body = body_of(req);
  if (!body) return unprocessable(res, "请求格式错误");
  const auto uid = field_int(*body, "uid");
  auto target = uid ? load_user(*uid) : std::nullopt;
  if (!target || target->company_id != me->company_id) return not_found(res, "用户不存在");
  const bool self = target->uid == me->uid;
  if (target->is_admin() && !me->is_admin()) return unprocessable(res, "不能修改超级管理员账号");

  User next = *target;
  if (body->contains("name") || body->contains("nickname")) {
    next.nickname = trim(body->contains("name") ? text(*body, "name") : text(*body, "nickname"));
    if (auto why = check_name(next.nickname); !why.empty()) return unprocessable(res, why);
  }
  if (body->contains("phone")) {
    next.phone = trim(text(*body, "phone"));
    if (!valid_phone(next.phone)) return unprocessable(res, "请输入正确的手机号格式");
    auto taken = db_.prepare("SELECT 1 FROM users WHERE phone=? AND uid<>?");
    taken.bind_all(next.phone, target->uid);
    if (taken.step()) return unprocessable(res, "该手机号已存在");
  }
  if (body->contains("face")) next.face = text(*body, "face").substr(0, 512);
  if (body->contains("position")) next.position = trim(text(*body, "position")).substr(0, 200);
  if (body->contains("departmentId")) {
    if (none_ref((*body)["departmentId"])) next.department_id.reset();
    else {
      next.department_id = as_int((*body)["departmentId"]);
      auto d = db_.prepare("SELECT 1 FROM departments WHERE id=? AND company_id=?");
      d.bind_all(next.department_id.value_or(0), me->company_id);
      if (!next.department_id || !d.step()) return unprocessable(res, "部门不存在");
    }
  }
  if (body->contains("status")) {
    auto s = as_int((*body)["status"]);
    if (!s || (*s != 1 && *s != -1)) return unprocessable(res, "状态不正确");
    if (*s != target->status && self) return unprocessable(res, "不能修改自己的账号状态");
    next.status = static_cast<int>(*s);
  }
  if (body->contains("accessId") && text(*body, "accessId") != "") {
    auto a = as_int((*body)["accessId"]);
    if (!a) return unprocessable(res, "权限组不存在");
    if (!target->access_id || *a != *target->access_id) {
      if (self) return unprocessable(res, "不能修改自己的权限组");
      if (*a == kSystemAdminAccessId) {
        if (!me->is_admin()) return unprocessable(res, "只有系统管理员可以设置系统管理员");
      } else {
        auto g = db_.prepare("SELECT 1 FROM access_groups WHERE id=? AND company_id=?");
        g.bind_all(*a, me->company_id);
        if (!g.step()) return unprocessable(res, "权限组不存在");
      }
      next.access_id = *a;
    }
  }
  db_.prepare("UPDATE users SET nickname=?, phone=?, face=?, position=?, department_id=?, access_id=?, "
              "status=? WHERE uid=?")
      .bind_all(next.nickname, next.phone, next.face, next.position, next.department_id, next.access_id,
                next.status, next.uid)
      .run();
  ok(res, {{"msg", "修改成功"}, {"data", roster_member(*load_user(next.uid), true)}});
}

void Service::users_delete(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  if (!allowed(*me, "花名册", "del")) return forbidden(res);
  const auto uid = as_int(json(req.get_param_value("id")));
  auto target = uid ? load_user(*uid) : std::nullopt;
  if (!target || target->company_id != me->company_id) return not_found(res, "用户不存在");
  if (target->uid == me->uid) return unprocessable(res, "不能删除自己的账号");
  if (target->is_admin()) return unprocessable(res, "不能删除超级管理员账号");
  transaction(db_, [&] {
    db_.prepare("DELETE FROM tokens WHERE uid=?").bind_all(target->uid).run();
    db_.prepare("UPDATE departments SET head_uid=NULL WHERE head_uid=?").bind_all(target->uid).run();
    db_.prepare("DELETE FROM users WHERE uid=?").bind_all(target->uid).run();
  });
  ok(res, {{"msg", "删除成功"}});
}

// ---------------------------------------------------------------- departments

namespace {
struct Dept {
  std::int64_t id;
  std::string name, note, head_name;
  std::optional<std::int64_t> parent, head;
};
} // namespace

void Service::departments_get(const httplib::Request &req, httplib::Response &res, int shape) {
  auto me = authenticate(req, res);
  if (!me) return;
  // The roster form picks departments too.
  if (!allowed(*me, "部门管理", "read") && !(shape != 1 && allowed(*me, "花名册", "read")))
    return forbidden(res);
  auto st = db_.prepare("SELECT d.id, d.name, d.note, d.parent_id, d.head_uid, h.nickname FROM departments d "
                        "LEFT JOIN users h ON h.uid=d.head_uid WHERE d.company_id=? ORDER BY d.id");
  st.bind_all(me->company_id);
  std::vector<Dept> all;
  while (st.step()) {
    Dept d{st.i64(0), st.text(1), st.text(2), st.text(5), std::nullopt, std::nullopt};
    if (!st.is_null(3)) d.parent = st.i64(3);
    if (!st.is_null(4)) d.head = st.i64(4);
    all.push_back(d);
  }
  std::map<std::int64_t, json> members;
  if (shape == 1) {
    auto m = db_.prepare("SELECT uid, nickname, department_id FROM users WHERE company_id=? AND "
                         "department_id IS NOT NULL ORDER BY uid");
    m.bind_all(me->company_id);
    while (m.step()) members[m.i64(2)].push_back({{"uid", m.i64(0)}, {"nickname", m.text(1)}});
  }
  auto node = [&](const Dept &d) {
    json n = {{"id", d.id},
              {"name", d.name},
              {"parent", d.parent ? json(*d.parent) : json(nullptr)},
              {"did", d.head ? json(*d.head) : json(-1)},
              {"nickname", d.head_name},
              {"note", d.note}};
    if (shape == 1) {
      json users = members.count(d.id) ? members[d.id] : json::array();
      json ids = json::array();
      for (auto &u : users) ids.push_back(u["uid"]);
      n["users"] = users;
      n["userIds"] = ids;
    }
    return n;
  };
  if (shape == 2) {
    json list = json::array();
    for (auto &d : all) list.push_back(node(d));
    return ok(res, {{"data", list}});
  }
  std::set<std::int64_t> ids;
  for (auto &d : all) ids.insert(d.id);
  std::function<json(std::optional<std::int64_t>, int)> children = [&](std::optional<std::int64_t> parent,
                                                                       int depth) {
    json out = json::array();
    for (auto &d : all) {
      const bool top = !d.parent || !ids.count(*d.parent);
      if ((parent && d.parent == parent) || (!parent && top)) {
        json n = node(d);
        n["children"] = depth < 32 ? children(d.id, depth + 1) : json::array();
        out.push_back(n);
      }
    }
    return out;
  };
  ok(res, {{"data", children(std::nullopt, 0)}});
}

void Service::departments_add(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  if (!allowed(*me, "部门管理", "add")) return forbidden(res);
  auto body = body_of(req);
  if (!body) return unprocessable(res, "请求格式错误");
  const std::string name = trim(text(*body, "name"));
  if (name.empty()) return unprocessable(res, "请输入名字");
  if (chars(name) > 50) return unprocessable(res, "部门名称过长");
  std::optional<std::int64_t> parent, head;
  if (body->contains("parent") && !none_ref((*body)["parent"])) {
    parent = as_int((*body)["parent"]);
    auto p = db_.prepare("SELECT 1 FROM departments WHERE id=? AND company_id=?");
    p.bind_all(parent.value_or(0), me->company_id);
    if (!parent || !p.step()) return unprocessable(res, "上级部门不存在");
  }
  if (body->contains("did") && !none_ref((*body)["did"])) {
    head = as_int((*body)["did"]);
    auto h = db_.prepare("SELECT 1 FROM users WHERE uid=? AND company_id=?");
    h.bind_all(head.value_or(0), me->company_id);
    if (!head || !h.step()) return unprocessable(res, "主管不存在");
  }
  std::vector<std::int64_t> uids;
  if (body->contains("userIds") && (*body)["userIds"].is_array()) {
    for (auto &v : (*body)["userIds"]) {
      auto u = as_int(v);
      auto chk = db_.prepare("SELECT 1 FROM users WHERE uid=? AND company_id=?");
      chk.bind_all(u.value_or(0), me->company_id);
      if (!u || !chk.step()) return unprocessable(res, "成员不存在");
      uids.push_back(*u);
    }
  }
  auto dup = db_.prepare("SELECT 1 FROM departments WHERE company_id=? AND name=? AND parent_id IS ?");
  dup.bind_all(me->company_id, name, parent);
  if (dup.step()) return unprocessable(res, "部门名称已存在");
  std::int64_t id = transaction(db_, [&] {
    db_.prepare("INSERT INTO departments(company_id, name, parent_id, head_uid, note) VALUES(?,?,?,?,?)")
        .bind_all(me->company_id, name, parent, head, trim(text(*body, "note")).substr(0, 1000))
        .run();
    std::int64_t dept = db_.last_id();
    for (auto u : uids) db_.prepare("UPDATE users SET department_id=? WHERE uid=?").bind_all(dept, u).run();
    return dept;
  });
  ok(res, {{"msg", "添加成功"}, {"data", {{"id", id}}}});
}

void Service::departments_update(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  if (!allowed(*me, "部门管理", "modify")) return forbidden(res);
  auto body = body_of(req);
  if (!body) return unprocessable(res, "请求格式错误");
  const auto id = field_int(*body, "id");
  auto st = db_.prepare("SELECT name, parent_id, head_uid, note FROM departments WHERE id=? AND company_id=?");
  st.bind_all(id.value_or(0), me->company_id);
  if (!id || !st.step()) return not_found(res, "部门不存在");
  std::string name = st.text(0), note = st.text(3);
  std::optional<std::int64_t> parent, head;
  if (!st.is_null(1)) parent = st.i64(1);
  if (!st.is_null(2)) head = st.i64(2);
  if (body->contains("name")) {
    name = trim(text(*body, "name"));
    if (name.empty()) return unprocessable(res, "请输入名字");
    if (chars(name) > 50) return unprocessable(res, "部门名称过长");
  }
  if (body->contains("note")) note = trim(text(*body, "note")).substr(0, 1000);
  if (body->contains("did")) {
    if (none_ref((*body)["did"])) head.reset();
    else {
      head = as_int((*body)["did"]);
      auto h = db_.prepare("SELECT 1 FROM users WHERE uid=? AND company_id=?");
      h.bind_all(head.value_or(0), me->company_id);
      if (!head || !h.step()) return unprocessable(res, "主管不存在");
    }
  }
  if (body->contains("parent")) {
    if (none_ref((*body)["parent"])) parent.reset();
    else {
      parent = as_int((*body)["parent"]);
      // The new parent must be in the company and not the department itself or below it.
      std::optional<std::int64_t> walk = parent;
      for (int guard = 0; walk && guard < 64; ++guard) {
        if (*walk == *id) return unprocessable(res, "上级部门不能是本部门或其下级");
        auto p = db_.prepare("SELECT parent_id FROM departments WHERE id=? AND company_id=?");
        p.bind_all(*walk, me->company_id);
        if (!p.step()) return unprocessable(res, "上级部门不存在");
        walk = p.is_null(0) ? std::nullopt : std::optional<std::int64_t>(p.i64(0));
      }
    }
  }
  std::vector<std::int64_t> uids;
  if (body->contains("userIds") && (*body)["userIds"].is_array()) {
    for (auto &v : (*body)["userIds"]) {
      auto u = as_int(v);
      auto chk = db_.prepare("SELECT 1 FROM users WHERE uid=? AND company_id=?");
      chk.bind_all(u.value_or(0), me->company_id);
      if (!u || !chk.step()) return unprocessable(res, "成员不存在");
      uids.push_back(*u);
    }
  }
  auto dup = db_.prepare("SELECT 1 FROM departments WHERE company_id=? AND name=? AND parent_id IS ? AND id<>?");
  dup.bind_all(me->company_id, name, parent, *id);
  if (dup.step()) return unprocessable(res, "部门名称已存在");
  transaction(db_, [&] {
    db_.prepare("UPDATE departments SET name=?, parent_id=?, head_uid=?, note=? WHERE id=?")
        .bind_all(name, parent, head, note, *id)
        .run();
    // Listed members are added; nobody is taken out by being left off the list.
    for (auto u : uids) db_.prepare("UPDATE users SET department_id=? WHERE uid=?").bind_all(*id, u).run();
  });
  ok(res, {{"msg", "修改成功"}});
}

void Service::departments_delete(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  if (!allowed(*me, "部门管理", "del")) return forbidden(res);
  const auto id = as_int(json(req.get_param_value("id")));
  auto st = db_.prepare("SELECT 1 FROM departments WHERE id=? AND company_id=?");
  st.bind_all(id.value_or(0), me->company_id);
  if (!id || !st.step()) return not_found(res, "部门不存在");
  auto kids = db_.prepare("SELECT 1 FROM departments WHERE parent_id=?");
  kids.bind_all(*id);
  if (kids.step()) return unprocessable(res, "请先删除下级部门");
  transaction(db_, [&] {
    db_.prepare("UPDATE users SET department_id=NULL WHERE department_id=?").bind_all(*id).run();
    db_.prepare("DELETE FROM departments WHERE id=?").bind_all(*id).run();
  });
  ok(res, {{"msg", "删除成功"}});
}

// ---------------------------------------------------------------- permission groups

void Service::groups_get(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  // The roster form picks a member's group from this list.
  if (!allowed(*me, "权限组", "read") && !allowed(*me, "花名册", "read")) return forbidden(res);
  auto st = db_.prepare("SELECT id, name, power FROM access_groups WHERE company_id=? ORDER BY id");
  st.bind_all(me->company_id);
  json list = json::array();
  while (st.step())
    list.push_back({{"id", st.i64(0)}, {"name", st.text(1)}, {"access", normalise_power(json::parse(st.text(2)))}});
  ok(res, {{"data", list}});
}

void Service::groups_own(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  json info = user_info(*me);
  ok(res, {{"data", {{"id", me->access_id ? json(*me->access_id) : json(nullptr)},
                     {"name", info["access"]["name"]},
                     {"access", info["access"]["power"]}}}});
}

void Service::groups_add(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  if (!allowed(*me, "权限组", "add")) return forbidden(res);
  auto body = body_of(req);
  if (!body) return unprocessable(res, "请求格式错误");
  const std::string name = trim(text(*body, "name"));
  if (name.empty()) return unprocessable(res, "请输入名字");
  if (chars(name) > 30) return unprocessable(res, "权限组名称过长");
  auto dup = db_.prepare("SELECT 1 FROM access_groups WHERE company_id=? AND name=?");
  dup.bind_all(me->company_id, name);
  if (dup.step()) return unprocessable(res, "权限组名称已存在");
  const json power = normalise_power(body->value("access", json::object()));
  db_.prepare("INSERT INTO access_groups(company_id, name, power) VALUES(?,?,?)")
      .bind_all(me->company_id, name, power.dump())
      .run();
  ok(res, {{"msg", "添加成功"}, {"data", {{"id", db_.last_id()}, {"name", name}, {"access", power}}}});
}

void Service::groups_update(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  if (!allowed(*me, "权限组", "modify")) return forbidden(res);
  auto body = body_of(req);
  if (!body) return unprocessable(res, "请求格式错误");
  const auto id = field_int(*body, "id");
  auto st = db_.prepare("SELECT name, power FROM access_groups WHERE id=? AND company_id=?");
  st.bind_all(id.value_or(0), me->company_id);
  if (!id || !st.step()) return not_found(res, "权限组不存在");
  const std::string old_name = st.text(0);
  std::string name = old_name;
  json power = json::parse(st.text(1));
  if (body->contains("name")) {
    name = trim(text(*body, "name"));
    if (name.empty()) return unprocessable(res, "请输入名字");
    if (chars(name) > 30) return unprocessable(res, "权限组名称过长");
    // Renaming it would get round the rule that it cannot be deleted.
    if (old_name == kSystemAdminGroup && name != old_name) return unprocessable(res, "系统管理员不可改名");
    auto dup = db_.prepare("SELECT 1 FROM access_groups WHERE company_id=? AND name=? AND id<>?");
    dup.bind_all(me->company_id, name, *id);
    if (dup.step()) return unprocessable(res, "权限组名称已存在");
  }
  if (body->contains("access")) power = (*body)["access"];
  power = normalise_power(power);
  db_.prepare("UPDATE access_groups SET name=?, power=? WHERE id=?").bind_all(name, power.dump(), *id).run();
  ok(res, {{"msg", "修改成功"}, {"data", {{"id", *id}, {"name", name}, {"access", power}}}});
}

void Service::groups_delete(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  if (!allowed(*me, "权限组", "del")) return forbidden(res);
  const auto id = as_int(json(req.get_param_value("id")));
  auto st = db_.prepare("SELECT name FROM access_groups WHERE id=? AND company_id=?");
  st.bind_all(id.value_or(0), me->company_id);
  if (!id || !st.step()) return not_found(res, "权限组不存在");
  if (st.text(0) == kSystemAdminGroup) return unprocessable(res, "系统管理员不可删除");
  auto used = db_.prepare("SELECT COUNT(*) FROM users WHERE access_id=?");
  used.bind_all(*id);
  used.step();
  if (used.i64(0) > 0) return unprocessable(res, "该权限组下还有成员，不能删除");
  db_.prepare("DELETE FROM access_groups WHERE id=?").bind_all(*id).run();
  ok(res, {{"msg", "删除成功"}});
}

// ---------------------------------------------------------------- feedback, binding, profile

void Service::feedback_get(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  auto st = db_.prepare("SELECT id, feedback, contact, attachment, reply, created_at FROM feedback WHERE uid=? "
                        "ORDER BY id DESC");
  st.bind_all(me->uid);
  json list = json::array();
  while (st.step()) {
    json f = {{"id", st.i64(0)}, {"feedback", st.text(1)}, {"contact", st.text(2)},
              {"reply", st.text(4)}, {"createdAt", st.i64(5)}};
    if (!st.is_null(3)) f["attachment"] = json::parse(st.text(3));
    list.push_back(f);
  }
  ok(res, {{"data", list}});
}

void Service::feedback_add(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  auto body = body_of(req);
  if (!body) return unprocessable(res, "请求格式错误");
  const std::string feedback = text(*body, "feedback");
  if (trim(feedback).empty()) return unprocessable(res, "请填写反馈内容");
  if (chars(feedback) > 5000) return unprocessable(res, "反馈内容过长");
  std::optional<std::string> attachment;
  if (body->contains("attachment") && (*body)["attachment"].is_array()) {
    json list = json::array();
    for (auto &a : (*body)["attachment"]) {
      if (!a.is_object() || list.size() >= 20) return unprocessable(res, "附件不正确");
      list.push_back({{"name", text(a, "name").substr(0, 255)}, {"url", text(a, "url").substr(0, 2048)}});
    }
    attachment = list.dump();
  }
  auto st = db_.prepare("INSERT INTO feedback(uid, company_id, feedback, contact, attachment, created_at) "
                        "VALUES(?,?,?,?,?,?)");
  st.bind_all(me->uid, me->company_id, feedback, text(*body, "contact").substr(0, 200));
  if (attachment) st.bind(5, *attachment);
  else st.bind(5, Null{});
  st.bind(6, now());
  st.run();
  ok(res, {{"msg", "提交成功"}, {"data", {{"id", db_.last_id()}}}});
}

void Service::bind_state(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  auto st = db_.prepare("SELECT wechat_bound FROM users WHERE uid=?");
  st.bind_all(me->uid);
  const bool bound = st.step() && st.i64(0) != 0;
  // The page reads the bare body: true or false.
  res.set_content(bound ? "true" : "false", "application/json");
}

void Service::bind_png(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  const std::string ticket = random_hex(16);
  db_.prepare("UPDATE users SET bind_ticket=? WHERE uid=?").bind_all(ticket, me->uid).run();
  // The page puts the body straight into an image's src: a data URL.
  res.set_header("Cache-Control", "no-store");
  res.set_content("data:image/png;base64," + base64_encode(qr_png("quorvant://bind?ticket=" + ticket)),
                  "text/plain; charset=utf-8");
}

void Service::profile_get(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  json info = user_info(*me);
  json reply = info;
  reply["data"] = info;
  ok(res, reply);
}

void Service::profile_update(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  auto body = body_of(req);
  if (!body) return unprocessable(res, "请求格式错误");
  // One's own name, avatar and position; phone, group and status go through the roster.
  std::string nickname = me->nickname, face = me->face, position = me->position;
  if (body->contains("nickname") || body->contains("name")) {
    nickname = trim(body->contains("nickname") ? text(*body, "nickname") : text(*body, "name"));
    if (auto why = check_name(nickname); !why.empty()) return unprocessable(res, why);
  }
  if (body->contains("face")) face = text(*body, "face").substr(0, 512);
  if (body->contains("position")) position = trim(text(*body, "position")).substr(0, 200);
  db_.prepare("UPDATE users SET nickname=?, face=?, position=? WHERE uid=?")
      .bind_all(nickname, face, position, me->uid)
      .run();
  json info = user_info(*load_user(me->uid));
  ok(res, {{"msg", "修改成功"}, {"data", info}});
}

void Service::sensitive(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  auto st = db_.prepare("SELECT phone, last_ip, last_login_at FROM users WHERE uid=?");
  st.bind_all(me->uid);
  st.step();
  ok(res, {{"data", {{"uid", me->uid}, {"phone", st.text(0)}, {"lastIp", st.text(1)},
                     {"lastLoginAt", st.is_null(2) ? json(nullptr) : json(st.i64(2))}}}});
}

// ---------------------------------------------------------------- test mode

void Service::install_test_routes(httplib::Server &s) {
  // Stand-ins for the SMS gateway and the WeChat app; only with backend.testMode.
  route(s, "GET", "/test/sms/last", [this](auto &req, auto &res) {
    auto it = last_codes_.find(req.get_param_value("phone"));
    if (it == last_codes_.end()) return not_found(res, "没有验证码");
    ok(res, {{"phone", it->first}, {"smsCode", it->second.code}, {"no", it->second.no}});
  });
  route(s, "POST", "/test/sms/expire", [this](auto &req, auto &res) {
    auto body = body_of(req).value_or(json::object());
    db_.prepare("UPDATE sms_codes SET expires_at=? WHERE no=?").bind_all(now() - 1, text(body, "no")).run();
    ok(res, {{"changed", db_.changes()}});
  });
  auto qr_step = [this](const std::string &no, std::initializer_list<int> from, int to,
                        std::optional<std::int64_t> uid, httplib::Response &res) {
    auto st = db_.prepare("SELECT state, expires_at FROM qr_sessions WHERE no=?");
    st.bind_all(no);
    if (!st.step()) return not_found(res, "二维码不存在");
    const int state = static_cast<int>(st.i64(0));
    if (std::find(from.begin(), from.end(), state) == from.end() || st.i64(1) <= now())
      return unprocessable(res, "二维码状态不允许此操作");
    if (uid) db_.prepare("UPDATE qr_sessions SET state=?, uid=? WHERE no=?").bind_all(to, *uid, no).run();
    else db_.prepare("UPDATE qr_sessions SET state=? WHERE no=?").bind_all(to, no).run();
    ok(res, {{"state", to}});
  };
  route(s, "POST", "/test/qr/scan", [this, qr_step](auto &req, auto &res) {
    auto body = body_of(req).value_or(json::object());
    auto uid = field_int(body, "uid");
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
    const bool bound = body.value("bound", true) == true;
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
