// The HTTP face of the back end. Conventions the page relies on:
//  - success is 200; a refusal the caller reads through `code` is 200 {code:-1, msg};
//  - a refusal whose caller only tells success from failure is 422 {code:-1, msg}, so that
//    the page shows the message instead of reporting success;
//  - 401 only for a missing, unknown or expired token, 403 for a missing right;
//  - never 400: the page answers 400 and 401 by refreshing the token.
#include "reply.hpp"

#include "embedded.hpp"
#include "images.hpp"

#include <iostream>
#include <set>

namespace backend {

// The comma expression creates the data folder before its value, the database path, reaches db_.
// The schema must exist before seeding, and both before sweep deletes rows.
Service::Service(Settings settings)
    : settings_(std::move(settings)),
      db_((std::filesystem::create_directories(settings_.data_dir), (settings_.data_dir / "backend.db").string())),
      keys_(KeyPair::load_or_create(settings_.data_dir / "keys", settings_.public_key_file)) {
  create_schema(db_);
  seed_if_empty(db_);
  sweep();
  // Built once as text, so requests for the region list neither parse nor serialise it.
  china_body_ = std::string("[{\"code\":1,\"msg\":\"ok\",\"data\":") + embedded::china_json + "}]";
}

// Registers a handler wrapped in locking and error handling. Both sets are searched by the pattern
// text, not the requested path, so renaming a route listed in them means changing it there too.
void Service::route(httplib::Server &s, const char *method, const std::string &pattern, Handler h) {
  // A call that may write holds the write lock for the whole of its short work, so it
  // sees one state from its first read to its last write; reads run side by side.
  static const std::set<std::string> writing_gets = {"/login/qr", "/login/no", "/v1/bind/wechat.png"};
  // These read pictures, which takes long: they take the lock around their database work.
  static const std::set<std::string> own_locking = {"/register/license", "/register/id"};
  // POST /sms and GET /login/qr give true; GET /china gives false, and so does POST /register/id,
  // which is listed as locking for itself.
  const bool writes = (std::string(method) != "GET" || writing_gets.count(pattern) > 0) && !own_locking.count(pattern);
  // h and writes are copied because the server keeps this lambda long after route has returned.
  auto wrapped = [this, h, writes](const httplib::Request &req, httplib::Response &res) {
    try {
      // Writers queue on the lock rather than in SQLite's busy handler, which sleeps in steps.
      if (writes) writing([&] { h(req, res); });
      else h(req, res);
    } catch (const std::exception &e) {
      // The detail goes to the log only; the caller gets a general message.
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

// Sets limits, the pre-routing check, error and log hooks, then the routes. The server takes the
// first matching pattern in order of registration, so a fixed path must precede a pattern that
// also covers it.
void Service::install(httplib::Server &s) {
  // 24 MiB, or 25165824 bytes; the library refuses a longer declared body before a handler sees
  // it.
  s.set_payload_max_length(24u * 1024u * 1024u);

  // CORS for the shell's own origin; the Authorization header carries the raw token.
  s.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
    const std::string origin = req.get_header_value("Origin");
    // An origin must equal a configured entry exactly, scheme and port included. A request without
    // one gets no CORS headers but is still served, unless it is an OPTIONS request.
    const bool allowed_origin =
        !origin.empty() && std::find(settings_.allowed_origins.begin(), settings_.allowed_origins.end(),
                                     origin) != settings_.allowed_origins.end();
    if (allowed_origin) {
      res.set_header("Access-Control-Allow-Origin", origin);
      // The answer differs by origin, so a cache must not hand one origin's copy to another.
      res.set_header("Vary", "Origin");
    }
    // The library limits a body by its Content-Length only; a chunked body could grow
    // without end, and no caller of this service sends one.
    if (req.has_header("Transfer-Encoding")) {
      // The body is left unread; on a kept connection its bytes would be taken for the next
      // request.
      res.set_header("Connection", "close");
      refuse(res, "请求体需要长度", 411);
      return httplib::Server::HandlerResponse::Handled;
    }
    // Preflights are answered before routing and without a token, since browsers send none with
    // them. The browser may reuse the answer for 600 seconds.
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
    // Routing goes on, and the CORS headers set above stay on the response.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request &, httplib::Response &res) {
        // A body means a handler has already written its refusal through the reply helpers; only
        // the library's own bare errors are filled in below.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        // Malformed requests are refused without 400, which the page reads as a bad token.
        const int status = res.status == 400 ? 422 : res.status;
        refuse(res, status == 404 ? "接口不存在" : "请求失败", status);
        return httplib::Server::HandlerResponse::Handled;
      }));
  s.set_logger([](const httplib::Request &req, const httplib::Response &res) {
    // Paths only: no query strings, headers or bodies (tokens and codes stay out of the log).
    // One write per line: requests of several workers end at the same moment.
    std::cout << (req.method + " " + req.path + " " + std::to_string(res.status) + "\n") << std::flush;
  });

  route(s, "GET", "/healthz", [](auto &, auto &res) { ok(res, {{"status", "ok"}}); });

  route(s, "POST", "/sms", [this](auto &q, auto &r) { sms(q, r); });
  route(s, "POST", "/login", [this](auto &q, auto &r) { login(q, r); });
  route(s, "POST", "/login/refresh", [this](auto &q, auto &r) { login_refresh(q, r); });
  route(s, "GET", "/login/qr", [this](auto &q, auto &r) { login_qr(q, r); });
  route(s, "POST", "/logout", [this](auto &q, auto &r) { logout(q, r); });
  route(s, "GET", "/login/no", [this](auto &q, auto &r) { login_no(q, r); });
  route(s, "POST", "/register/license", [this](auto &q, auto &r) { register_license(q, r); });
  route(s, "POST", "/register/id", [this](auto &q, auto &r) { register_id(q, r); });
  route(s, "POST", "/register/company", [this](auto &q, auto &r) { register_company(q, r); });
  route(s, "POST", "/register/inject", [this](auto &q, auto &r) { register_inject(q, r); });

  // Must stay ahead of the general document pattern, which matches this path too and answers that
  // the document does not exist.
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
  // One handler serves three views of the departments; the last argument selects the view.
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
  route(s, "GET", "/v1/office/token", [this](auto &q, auto &r) { office_token(q, r); });

  // Outside test mode these routes are not registered, so their paths answer 404 like unknown
  // ones.
  if (settings_.test_mode) install_test_routes(s);
}

// ---------------------------------------------------------------- sessions and rights

void Service::sweep() {
  // Tokens past their refresh window, and codes and QR sessions older than a day, are of no use.
  const std::int64_t t = now();
  // AND binds tighter than OR: a row goes when it expired more than refresh_window ago, or when it
  // is revoked and was issued over a day ago. A token revoked an hour after issue thus stays for
  // 23 more.
  db_.prepare("DELETE FROM tokens WHERE expires_at<? OR revoked=1 AND issued_at<?")
      .bind_all(t - settings_.refresh_window, t - 86400)
      .run();
  // Both conditions must hold, so a code still valid after a day is kept.
  db_.prepare("DELETE FROM sms_codes WHERE created_at<? AND expires_at<?").bind_all(t - 86400, t).run();
  // A session stays for one more qr_ttl after it expires.
  db_.prepare("DELETE FROM qr_sessions WHERE expires_at<?").bind_all(t - settings_.qr_ttl).run();
  db_.prepare("DELETE FROM sms_requests WHERE created_at<?").bind_all(t - 86400).run();
}

// Reads one user, or nothing for an unknown id. Columns are fetched by position, so a change to
// the select list must be carried into the indexes below.
std::optional<User> Service::load_user(std::int64_t uid) {
  auto st = db_.prepare("SELECT uid, company_id, access_id, department_id, nickname, phone, face, "
                        "position, status, last_ip FROM users WHERE uid=?");
  st.bind_all(uid);
  if (!st.step()) return std::nullopt;
  User u;
  u.uid = st.i64(0);
  u.company_id = st.i64(1);
  // NULL leaves the optional empty, which keeps "no group" apart from any real id.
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

// Hashes the bearer token and looks the hash up among live tokens. On failure the 401 is already
// written, so callers just return.
std::optional<User> Service::authenticate(const httplib::Request &req, httplib::Response &res) {
  const std::string token = bearer(req);
  if (!token.empty()) {
    auto st = db_.prepare("SELECT uid FROM tokens WHERE hash=? AND revoked=0 AND expires_at>?");
    st.bind_all(sha256_hex(token), now());
    if (st.step()) {
      auto u = load_user(st.i64(0));
      // A token that is still valid does not help a user whose status is not 1; the account check
      // runs on each request.
      if (u && u->status == 1) return u;
    }
  }
  refuse(res, "登录已失效，请重新登录", 401);
  return std::nullopt;
}

// Permissions of a user: full for an administrator, otherwise those of the access group. Having no
// group, or one that is gone, gives the normalised form of an empty object, so callers meet the
// same shape.
json Service::power_of(const User &u) {
  if (u.is_admin()) return full_power();
  if (!u.access_id) return normalise_power(json::object());
  // Matching the company as well keeps a group id of another company from granting anything.
  auto st = db_.prepare("SELECT power FROM access_groups WHERE id=? AND company_id=?");
  st.bind_all(*u.access_id, u.company_id);
  if (!st.step()) return normalise_power(json::object());
  // Stored text that is not JSON throws, which route turns into a 500.
  return normalise_power(json::parse(st.text(0)));
}

bool Service::allowed(const User &u, const std::string &module, const std::string &flag) {
  if (u.is_admin()) return true;
  const json p = power_of(u);
  // contains comes first because indexing a const object by an absent key is undefined. An unknown
  // module or flag counts as not granted.
  return p.contains(module) && p[module].value(flag, false);
}

// Joins the two checks: 401 from authenticate when the caller is unknown, 403 when known but
// without the right. An empty result means the response is already written.
std::optional<User> Service::authorise(const httplib::Request &req, httplib::Response &res, const char *module,
                                       const char *flag) {
  auto me = authenticate(req, res);
  if (me && !allowed(*me, module, flag)) {
    forbidden(res);
    return std::nullopt;
  }
  return me;
}

// Takes the outcome of authenticate or authorise, so a handler needs a single test for both user
// and body. The body is read only once the user is accepted, so a missing token is reported ahead
// of a faulty body.
std::optional<Service::Call> Service::with_body(const httplib::Request &req, httplib::Response &res,
                                                std::optional<User> me) {
  if (!me) return std::nullopt;
  auto body = read_body(req, res);
  if (!body) return std::nullopt;
  return Call{std::move(*me), std::move(*body)};
}

// Stores only the hash, so the token exists in clear just in the returned value and cannot be
// recovered from the database later.
std::string Service::issue_token(std::int64_t uid, const std::string &device) {
  const std::string token = random_hex(32);
  db_.prepare("INSERT INTO tokens(hash, uid, device, issued_at, expires_at) VALUES(?,?,?,?,?)")
      .bind_all(sha256_hex(token), uid, cut(device, 128), now(), now() + settings_.token_ttl)
      .run();
  return token;
}

// Builds the JSON of one member, looking up department and group names by id. Phone and last IP
// are added only when full is set.
json Service::roster_member(const User &u, bool full) {
  std::string dept_name, access_name;
  json manager = json::array();
  if (u.department_id) {
    // The left join keeps a department without a head: its name is still given and the manager
    // list stays empty.
    auto st = db_.prepare("SELECT d.name, h.nickname FROM departments d LEFT JOIN users h ON "
                          "h.uid=d.head_uid WHERE d.id=?");
    st.bind_all(*u.department_id);
    if (st.step()) {
      dept_name = st.text(0);
      if (!st.is_null(1)) manager.push_back({{"name", st.text(1)}});
    }
  }
  // Administrators show a fixed group name, whatever access_id holds.
  if (u.is_admin()) access_name = kSystemAdminGroup;
  else if (u.access_id) {
    auto st = db_.prepare("SELECT name FROM access_groups WHERE id=?");
    st.bind_all(*u.access_id);
    if (st.step()) access_name = st.text(0);
  }
  // Without a group accessId is an empty string, not null.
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

// The full roster entry extended with company and permissions; profile_get and profile_update both
// answer with it.
json Service::user_info(const User &u) {
  json info = roster_member(u, true);
  auto st = db_.prepare("SELECT name FROM companies WHERE id=?");
  st.bind_all(u.company_id);
  info["companyId"] = u.company_id;
  // A company row that is gone gives an empty name instead of a failure.
  info["company"] = st.step() ? st.text(0) : "";
  info["access"] = {{"name", info["accessName"]}, {"power", power_of(u)}};
  return info;
}

// ---------------------------------------------------------------- feedback, binding, profile

void Service::feedback_get(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  // Selected by the caller's own id, newest first.
  auto st = db_.prepare("SELECT id, feedback, contact, attachment, reply, created_at FROM feedback WHERE uid=? "
                        "ORDER BY id DESC");
  st.bind_all(me->uid);
  json list = json::array();
  while (st.step()) {
    json f = {{"id", st.i64(0)}, {"feedback", st.text(1)}, {"contact", st.text(2)},
              {"reply", st.text(4)}, {"createdAt", st.i64(5)}};
    // The column holds a JSON array as text. NULL leaves the key out of the reply altogether.
    if (!st.is_null(3)) f["attachment"] = json::parse(st.text(3));
    list.push_back(f);
  }
  ok(res, {{"data", list}});
}

// Checks all input before the insert, so a refusal leaves no partial record. User and company come
// from the token, never from the body.
void Service::feedback_add(const httplib::Request &req, httplib::Response &res) {
  auto call = with_body(req, res, authenticate(req, res));
  if (!call) return;
  auto &[me, body] = *call;
  const std::string feedback = text(body, "feedback");
  // Trimming serves only this test; the text is stored as sent.
  if (trim(feedback).empty()) return unprocessable(res, "请填写反馈内容");
  if (chars(feedback) > 5000) return unprocessable(res, "反馈内容过长");
  // Stays empty when no array was sent, which is stored as NULL; an empty array is stored as "[]".
  std::optional<std::string> attachment;
  if (body.contains("attachment") && body["attachment"].is_array()) {
    json list = json::array();
    for (auto &a : body["attachment"]) {
      // The size is tested before adding: twenty entries pass, and a twenty-first refuses the
      // whole request.
      if (!a.is_object() || list.size() >= 20) return unprocessable(res, "附件不正确");
      // Only name and url are copied, shortened to their limits; other keys of the entry are
      // dropped.
      list.push_back({{"name", cut(text(a, "name"), 255)}, {"url", cut(text(a, "url"), 2048)}});
    }
    attachment = list.dump();
  }
  auto st = db_.prepare("INSERT INTO feedback(uid, company_id, feedback, contact, attachment, created_at) "
                        "VALUES(?,?,?,?,?,?)");
  // Fills the first four placeholders. The fifth may be NULL, so it and the sixth are bound by
  // position.
  st.bind_all(me.uid, me.company_id, feedback, cut(text(body, "contact"), 200));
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

// Each call stores a new ticket over the old one, so a code shown earlier no longer matches the
// user's row. This write is why the path is among route's writing GETs.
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
  // The reply carries the same fields twice, at the top level and under data. info stays
  // untouched, so the nested copy does not contain itself.
  json reply = info;
  reply["data"] = info;
  ok(res, reply);
}

// Starts from the current values and replaces only the fields sent, so a partial body leaves the
// rest unchanged.
void Service::profile_update(const httplib::Request &req, httplib::Response &res) {
  auto call = with_body(req, res, authenticate(req, res));
  if (!call) return;
  auto &[me, body] = *call;
  // One's own name, avatar and position; phone, group and status go through the roster.
  std::string nickname = me.nickname, face = me.face, position = me.position;
  if (body.contains("nickname") || body.contains("name")) {
    // nickname wins when both keys are present.
    nickname = trim(body.contains("nickname") ? text(body, "nickname") : text(body, "name"));
    // check_name returns the reason for a refusal, or empty text when the name is acceptable.
    if (auto why = check_name(nickname); !why.empty()) return unprocessable(res, why);
  }
  if (body.contains("face")) face = cut(text(body, "face"), 512);
  if (body.contains("position")) position = cut(trim(text(body, "position")), 200);
  db_.prepare("UPDATE users SET nickname=?, face=?, position=? WHERE uid=?")
      .bind_all(nickname, face, position, me.uid)
      .run();
  // me still holds the old values, so the user is read again. The row is there: authenticate found
  // it, and the write lock is held throughout.
  json info = user_info(*load_user(me.uid));
  ok(res, {{"msg", "修改成功"}, {"data", info}});
}

// Answers only about the caller, whose id comes from the token; no parameter can select another
// user. lastLoginAt is null while no login time is stored.
void Service::sensitive(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  auto st = db_.prepare("SELECT phone, last_ip, last_login_at FROM users WHERE uid=?");
  st.bind_all(me->uid);
  st.step();
  ok(res, {{"data", {{"uid", me->uid}, {"phone", st.text(0)}, {"lastIp", st.text(1)},
                     {"lastLoginAt", st.is_null(2) ? json(nullptr) : json(st.i64(2))}}}});
}

} // namespace backend
