// Roster, departments and permission groups: every read and write stays in the caller's
// company and is checked against the caller's permission group.
#include "reply.hpp"

#include <functional>
#include <map>
#include <set>

namespace backend {

namespace {
// Existence of a row of the caller's company, bound as (id, company).
constexpr const char *kDepartmentOfCompany = "SELECT 1 FROM departments WHERE id=? AND company_id=?";
constexpr const char *kUserOfCompany = "SELECT 1 FROM users WHERE uid=? AND company_id=?";
constexpr const char *kGroupOfCompany = "SELECT 1 FROM access_groups WHERE id=? AND company_id=?";

// The checks below return the refusal text, or "" when the value is good.

// The roster form sends the name as `name`; `nickname` is read when it does not.
std::string roster_name(const json &body) {
  // The choice goes by presence, not content: a `name` that is sent blank is not replaced by
  // `nickname` but goes on to the caller's check as it is.
  return trim(body.contains("name") ? text(body, "name") : text(body, "nickname"));
}

// The name of a department or a permission group.
std::string check_title(const std::string &name, std::size_t max, const char *too_long) {
  // Callers pass a trimmed name, so one made only of spaces is refused here as empty. A name of
  // exactly `max` characters still passes.
  if (name.empty()) return "请输入名字";
  if (chars(name) > max) return too_long;
  return "";
}

// Applies the optional reference `key` of the body to `ref`: left as it is when absent,
// cleared by a "none" value, otherwise it must name a row of the company.
std::string take_ref(Db &db, const json &body, const char *key, std::optional<std::int64_t> &ref,
                     const char *of_company, std::int64_t company, const char *missing) {
  // An update preloads `ref` with the stored value, so a missing key keeps it. An add starts with
  // an empty `ref`, so a missing key means no reference.
  if (!body.contains(key)) return "";
  if (none_ref(body[key])) {
    ref.reset();
    return "";
  }
  // `ref` is overwritten before it is checked, so after a refusal it may be empty or name a
  // foreign row. Callers must return on a non-empty text and not use it.
  ref = as_int(body[key]);
  if (!ref || !db.exists(of_company, *ref, company)) return missing;
  return "";
}

// A group `me` may give a member: the system administrators' only by one of them.
std::string check_group(Db &db, const User &me, std::int64_t access) {
  // This id is settled before the company lookup because it is one constant shared by all
  // companies: new_company gives it to the first user of each. Other groups are looked up by
  // company.
  if (access == kSystemAdminAccessId) return me.is_admin() ? "" : "只有系统管理员可以设置系统管理员";
  return db.exists(kGroupOfCompany, access, me.company_id) ? "" : "权限组不存在";
}

// The members a department's `userIds` lists, each of the company.
std::string take_members(Db &db, const json &body, std::int64_t company, std::vector<std::int64_t> &uids) {
  // A missing list, or a value that is not an array, counts as no members to move and is no error.
  if (!body.contains("userIds") || !body["userIds"].is_array()) return "";
  for (auto &v : body["userIds"]) {
    auto u = as_int(v);
    // The first bad entry stops the loop with the earlier ones already in `uids`, so callers have
    // to finish this check before they write anything. A uid listed twice is kept twice and only
    // repeats the same update.
    if (!u || !db.exists(kUserOfCompany, *u, company)) return "成员不存在";
    uids.push_back(*u);
  }
  return "";
}
// Listed members are added; nobody is taken out by being left off the list.
void move_members(Db &db, std::int64_t dept, const std::vector<std::int64_t> &uids) {
  // A user row holds one department, so this also takes the member out of the former one. The
  // company is not tested here: the uids must come from take_members. Callers run it inside their
  // transaction, so a department and its members are saved together.
  for (auto u : uids) db.prepare("UPDATE users SET department_id=? WHERE uid=?").bind_all(dept, u).run();
}
} // namespace

// The filter is turned into SQL that yields only uids. Each is then loaded with load_user and
// passed to roster_member with `full`, which carries the caller's right to the details.
void Service::users_get(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  // Everyone may list the colleagues' names (the project form needs them); phone numbers
  // and sign-in addresses only with the right to read the roster.
  const bool full = allowed(*me, "花名册", "read");
  std::string sql = "SELECT uid FROM users WHERE company_id=?";
  std::optional<std::int64_t> dept;
  bool without_department = false;
  // When both parameters are sent, `department` wins.
  const std::string d = req.has_param("department") ? req.get_param_value("department")
                                                    : req.get_param_value("departmentId");
  // No parameter lists the whole company. An empty value or "no" lists those without a department,
  // "12" only department 12, and a value that as_int cannot read gives an empty list, not an
  // error.
  if (req.has_param("department") || req.has_param("departmentId")) {
    if (d.empty() || d == "no") without_department = true;
    else if (auto v = as_int(json(d))) dept = *v;
    else return ok(res, {{"data", json::array()}});
  }
  if (without_department) sql += " AND department_id IS NULL";
  // Only fixed text is appended to the statement; the value from the request is bound as a
  // parameter.
  if (dept) sql += " AND department_id=?";
  sql += " ORDER BY uid";
  auto st = db_.prepare(sql);
  // The company is parameter 1 in each form of the statement. Parameter 2 exists only when `dept`
  // is set, since the IS NULL condition has no placeholder, so both must be decided by the same
  // test.
  st.bind(1, me->company_id);
  if (dept) st.bind(2, *dept);
  std::vector<std::int64_t> uids;
  while (st.step()) uids.push_back(st.i64(0));
  // Starting from an array makes an empty result answer with [] and not null.
  json list = json::array();
  for (auto uid : uids)
    if (auto u = load_user(uid)) list.push_back(roster_member(*u, full));
  ok(res, {{"data", list}});
}


// Every check comes before the insert and the first one that fails gives the answer, so a refused
// request leaves no row behind.
void Service::users_add(const httplib::Request &req, httplib::Response &res) {
  auto call = with_body(req, res, authorise(req, res, "花名册", "add"));
  if (!call) return;
  auto &[me, body] = *call;
  const std::string name = roster_name(body);
  const std::string phone = trim(text(body, "phone"));
  if (auto why = check_name(name); !why.empty()) return unprocessable(res, why);
  if (!valid_phone(phone)) return unprocessable(res, "请输入正确的手机号格式");
  // The number must be unique across all companies, not just the caller's; both ways of
  // registering a company make the same test.
  if (db_.exists("SELECT 1 FROM users WHERE phone=?", phone)) return unprocessable(res, "该手机号已存在");
  std::optional<std::int64_t> dept, access;
  if (auto why = take_ref(db_, body, "departmentId", dept, kDepartmentOfCompany, me.company_id, "部门不存在");
      !why.empty())
    return unprocessable(res, why);
  // An absent, null or empty accessId creates the member without a group. This differs from
  // users_update, where an empty one keeps the present group.
  if (body.contains("accessId") && !body["accessId"].is_null() && text(body, "accessId") != "") {
    access = as_int(body["accessId"]);
    if (!access) return unprocessable(res, "权限组不存在");
    if (auto why = check_group(db_, me, *access); !why.empty()) return unprocessable(res, why);
  }
  // New members start with status 1, the value users_update treats as enabled. Text is trimmed
  // before it is cut, so outer spaces do not use up the 200 allowed for the position.
  db_.prepare("INSERT INTO users(company_id, phone, nickname, face, position, department_id, access_id, "
              "status, created_at) VALUES(?,?,?,?,?,?,?,1,?)")
      .bind_all(me.company_id, phone, name, cut(text(body, "face"), 512),
                cut(trim(text(body, "position")), 200), dept, access, now())
      .run();
  // The id must be read before any other insert on this connection replaces it. The row is then
  // loaded back, so the answer shows what was stored.
  const auto uid = db_.last_id();
  ok(res, {{"msg", "添加成功"}, {"data", roster_member(*load_user(uid), true)}});
}

// Only the fields that are sent change. They are laid over a copy of the stored user and checked
// there, and one UPDATE writes the whole copy at the end, so a refusal halfway changes nothing.
void Service::users_update(const httplib::Request &req, httplib::Response &res) {
  auto call = with_body(req, res, authorise(req, res, "花名册", "modify"));
  if (!call) return;
  auto &[me, body] = *call;
  // A missing uid, an unknown one and a member of another company all get the same not-found
  // answer.
  const auto uid = field_int(body, "uid");
  auto target = uid ? load_user(*uid) : std::nullopt;
  if (!target || target->company_id != me.company_id) return not_found(res, "用户不存在");
  // Callers may edit their own name, phone and department, but not their own status or group, so
  // they cannot lock themselves out or change their own rights.
  const bool self = target->uid == me.uid;
  if (target->is_admin() && !me.is_admin()) return unprocessable(res, "不能修改超级管理员账号");

  User next = *target;
  if (body.contains("name") || body.contains("nickname")) {
    next.nickname = roster_name(body);
    if (auto why = check_name(next.nickname); !why.empty()) return unprocessable(res, why);
  }
  if (body.contains("phone")) {
    next.phone = trim(text(body, "phone"));
    if (!valid_phone(next.phone)) return unprocessable(res, "请输入正确的手机号格式");
    // The member's own row is left out, otherwise a form that sends the unchanged number back
    // would be refused as a duplicate.
    if (db_.exists("SELECT 1 FROM users WHERE phone=? AND uid<>?", next.phone, target->uid))
      return unprocessable(res, "该手机号已存在");
  }
  if (body.contains("face")) next.face = cut(text(body, "face"), 512);
  if (body.contains("position")) next.position = cut(trim(text(body, "position")), 200);
  // `next.department_id` already holds the stored department: a missing key keeps it, a "none"
  // value clears it.
  if (auto why = take_ref(db_, body, "departmentId", next.department_id, kDepartmentOfCompany, me.company_id,
                          "部门不存在");
      !why.empty())
    return unprocessable(res, why);
  // The accepted values are 1 and -1. The rule about one's own account looks at a change only:
  // with a stored status of 1, sending 1 for oneself passes and sending -1 is refused.
  if (body.contains("status")) {
    auto s = as_int(body["status"]);
    if (!s || (*s != 1 && *s != -1)) return unprocessable(res, "状态不正确");
    if (*s != target->status && self) return unprocessable(res, "不能修改自己的账号状态");
    next.status = static_cast<int>(*s);
  }
  if (body.contains("accessId") && text(body, "accessId") != "") {
    auto a = as_int(body["accessId"]);
    if (!a) return unprocessable(res, "权限组不存在");
    // Sending the present group back is no change and skips the checks. A member in group 7 can
    // therefore save their own entry with accessId 7, while 8 is refused for themselves and goes
    // through check_group for others.
    if (!target->access_id || *a != *target->access_id) {
      if (self) return unprocessable(res, "不能修改自己的权限组");
      if (auto why = check_group(db_, me, *a); !why.empty()) return unprocessable(res, why);
      next.access_id = *a;
    }
  }
  // The uid alone is enough in the condition, because `next` is a copy of a target whose company
  // was checked above.
  db_.prepare("UPDATE users SET nickname=?, phone=?, face=?, position=?, department_id=?, access_id=?, "
              "status=? WHERE uid=?")
      .bind_all(next.nickname, next.phone, next.face, next.position, next.department_id, next.access_id,
                next.status, next.uid)
      .run();
  // A disabled member is signed out everywhere at once.
  if (next.status != 1) db_.prepare("UPDATE tokens SET revoked=1 WHERE uid=?").bind_all(next.uid).run();
  ok(res, {{"msg", "修改成功"}, {"data", roster_member(*load_user(next.uid), true)}});
}

void Service::users_delete(const httplib::Request &req, httplib::Response &res) {
  auto me = authorise(req, res, "花名册", "del");
  if (!me) return;
  const auto uid = as_int(json(req.get_param_value("id")));
  auto target = uid ? load_user(*uid) : std::nullopt;
  if (!target || target->company_id != me->company_id) return not_found(res, "用户不存在");
  // Together with the next check this means that no account can delete itself and no administrator
  // can be deleted here, not even by another administrator.
  if (target->uid == me->uid) return unprocessable(res, "不能删除自己的账号");
  if (target->is_admin()) return unprocessable(res, "不能删除超级管理员账号");
  // Tokens and department heads refer to the user, so they are dealt with before the row itself.
  // The transaction keeps a failure from leaving a member who has lost sign-ins or headship but
  // still exists.
  transaction(db_, [&] {
    db_.prepare("DELETE FROM tokens WHERE uid=?").bind_all(target->uid).run();
    db_.prepare("UPDATE departments SET head_uid=NULL WHERE head_uid=?").bind_all(target->uid).run();
    db_.prepare("DELETE FROM users WHERE uid=?").bind_all(target->uid).run();
  });
  ok(res, {{"msg", "删除成功"}});
}


namespace {
// One row as departments_get reads it. `parent` and `head` are empty where the column is NULL;
// `head_name` comes from the joined user row.
struct Dept {
  std::int64_t id;
  std::string name, note, head_name;
  std::optional<std::int64_t> parent, head;
};
} // namespace

// `shape` picks the answer: 1 is the tree with each department's members, 2 is a flat list without
// `children`, and any other value is the tree without members. The rows are loaded once and the
// tree is built in memory.
void Service::departments_get(const httplib::Request &req, httplib::Response &res, int shape) {
  auto me = authenticate(req, res);
  if (!me) return;
  // The roster form picks departments too.
  if (!allowed(*me, "部门管理", "read") && !(shape != 1 && allowed(*me, "花名册", "read")))
    return forbidden(res);
  // The LEFT JOIN keeps departments that have no head; an inner join would drop them from the
  // list.
  auto st = db_.prepare("SELECT d.id, d.name, d.note, d.parent_id, d.head_uid, h.nickname FROM departments d "
                        "LEFT JOIN users h ON h.uid=d.head_uid WHERE d.company_id=? ORDER BY d.id");
  st.bind_all(me->company_id);
  std::vector<Dept> all;
  while (st.step()) {
    // The values follow the order in which Dept declares its fields, not the column order, which
    // is why column 5 comes before the two references. Reordering the struct means changing this
    // line too.
    Dept d{st.i64(0), st.text(1), st.text(2), st.text(5), std::nullopt, std::nullopt};
    if (!st.is_null(3)) d.parent = st.i64(3);
    if (!st.is_null(4)) d.head = st.i64(4);
    all.push_back(d);
  }
  // Members are grouped by department id from a single query, in uid order. The first push_back on
  // a new key turns its null value into an array.
  std::map<std::int64_t, json> members;
  if (shape == 1) {
    auto m = db_.prepare("SELECT uid, nickname, department_id FROM users WHERE company_id=? AND "
                         "department_id IS NOT NULL ORDER BY uid");
    m.bind_all(me->company_id);
    while (m.step()) members[m.i64(2)].push_back({{"uid", m.i64(0)}, {"nickname", m.text(1)}});
  }
  // A missing parent is sent as null, but a missing head as -1 in `did`. Both shapes of answer use
  // this one builder.
  auto node = [&](const Dept &d) {
    json n = {{"id", d.id},
              {"name", d.name},
              {"parent", d.parent ? json(*d.parent) : json(nullptr)},
              {"did", d.head ? json(*d.head) : json(-1)},
              {"nickname", d.head_name},
              {"note", d.note}};
    if (shape == 1) {
      // The count is tested first because operator[] would add a null entry for a department
      // without members, and the page would get null where it expects a list.
      json users = members.count(d.id) ? members[d.id] : json::array();
      json ids = json::array();
      // `userIds` repeats the uids of `users` under the key, and in the form, that take_members
      // reads when a department is saved.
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
  // The loaded ids show whether a parent is really in the list. A department whose parent is not
  // there is shown at the top and so does not vanish from the tree.
  std::set<std::int64_t> ids;
  for (auto &d : all) ids.insert(d.id);
  // The lambda calls itself, so it needs a named std::function type. An empty `parent` asks for
  // the top level.
  std::function<json(std::optional<std::int64_t>, int)> children = [&](std::optional<std::int64_t> parent,
                                                                       int depth) {
    json out = json::array();
    for (auto &d : all) {
      const bool top = !d.parent || !ids.count(*d.parent);
      // With department 1 at the top, 2 under 1, and 3 under an id that was not loaded, the first
      // call returns 1 and 3, and the call for 1 returns 2. Siblings keep the id order of the
      // query.
      if ((parent && d.parent == parent) || (!parent && top)) {
        json n = node(d);
        // The top level has depth 0, so a department at depth 32 is the last to be output and gets
        // an empty `children` list. This bounds the recursion.
        n["children"] = depth < 32 ? children(d.id, depth + 1) : json::array();
        out.push_back(n);
      }
    }
    return out;
  };
  ok(res, {{"data", children(std::nullopt, 0)}});
}

void Service::departments_add(const httplib::Request &req, httplib::Response &res) {
  auto call = with_body(req, res, authorise(req, res, "部门管理", "add"));
  if (!call) return;
  auto &[me, body] = *call;
  const std::string name = trim(text(body, "name"));
  if (auto why = check_title(name, 50, "部门名称过长"); !why.empty()) return unprocessable(res, why);
  std::optional<std::int64_t> parent, head;
  std::vector<std::int64_t> uids;
  if (auto why = take_ref(db_, body, "parent", parent, kDepartmentOfCompany, me.company_id, "上级部门不存在");
      !why.empty())
    return unprocessable(res, why);
  if (auto why = take_ref(db_, body, "did", head, kUserOfCompany, me.company_id, "主管不存在"); !why.empty())
    return unprocessable(res, why);
  if (auto why = take_members(db_, body, me.company_id, uids); !why.empty()) return unprocessable(res, why);
  // IS is needed because in SQL `parent_id = NULL` is never true, so two top-level departments of
  // the same name would go unnoticed. The same name under different parents is allowed.
  if (db_.exists("SELECT 1 FROM departments WHERE company_id=? AND name=? AND parent_id IS ?", me.company_id, name,
                 parent))
    return unprocessable(res, "部门名称已存在");
  // The lambda's result becomes the result of transaction(). The new id is taken straight after
  // the insert, since move_members needs it and the answer returns it.
  std::int64_t id = transaction(db_, [&] {
    db_.prepare("INSERT INTO departments(company_id, name, parent_id, head_uid, note) VALUES(?,?,?,?,?)")
        .bind_all(me.company_id, name, parent, head, cut(trim(text(body, "note")), 1000))
        .run();
    std::int64_t dept = db_.last_id();
    move_members(db_, dept, uids);
    return dept;
  });
  ok(res, {{"msg", "添加成功"}, {"data", {{"id", id}}}});
}

void Service::departments_update(const httplib::Request &req, httplib::Response &res) {
  auto call = with_body(req, res, authorise(req, res, "部门管理", "modify"));
  if (!call) return;
  auto &[me, body] = *call;
  const auto id = field_int(body, "id");
  // The statement is bound before `id` is tested, hence the 0 in place of a missing one; the next
  // check refuses a missing id without running the query.
  auto st = db_.prepare("SELECT name, parent_id, head_uid, note FROM departments WHERE id=? AND company_id=?");
  st.bind_all(id.value_or(0), me.company_id);
  if (!id || !st.step()) return not_found(res, "部门不存在");
  // The stored values are the starting point, so any field the request leaves out is written back
  // unchanged.
  std::string name = st.text(0), note = st.text(3);
  std::optional<std::int64_t> parent, head;
  if (!st.is_null(1)) parent = st.i64(1);
  if (!st.is_null(2)) head = st.i64(2);
  if (body.contains("name")) {
    name = trim(text(body, "name"));
    if (auto why = check_title(name, 50, "部门名称过长"); !why.empty()) return unprocessable(res, why);
  }
  if (body.contains("note")) note = cut(trim(text(body, "note")), 1000);
  if (auto why = take_ref(db_, body, "did", head, kUserOfCompany, me.company_id, "主管不存在"); !why.empty())
    return unprocessable(res, why);
  if (body.contains("parent")) {
    if (none_ref(body["parent"])) parent.reset();
    else {
      parent = as_int(body["parent"]);
      // The new parent must be in the company and not the department itself or below it.
      std::optional<std::int64_t> walk = parent;
      // The walk goes from the new parent up to the top and refuses if it meets the department
      // itself. With 2 under 1 and 3 under 2, moving 1 under 3 visits 3, 2, 1 and is refused;
      // moving 3 under 1 visits only 1 and passes. The first round also proves that the new parent
      // exists in the company.
      for (int guard = 0; walk && guard < 64; ++guard) {
        if (*walk == *id) return unprocessable(res, "上级部门不能是本部门或其下级");
        auto p = db_.prepare("SELECT parent_id FROM departments WHERE id=? AND company_id=?");
        p.bind_all(*walk, me.company_id);
        if (!p.step()) return unprocessable(res, "上级部门不存在");
        walk = p.is_null(0) ? std::nullopt : std::optional<std::int64_t>(p.i64(0));
      }
    }
  }
  std::vector<std::int64_t> uids;
  if (auto why = take_members(db_, body, me.company_id, uids); !why.empty()) return unprocessable(res, why);
  // This runs after name and parent are settled, because moving a department can collide with a
  // namesake as well as renaming it. Its own row is left out so that an unchanged save passes.
  if (db_.exists("SELECT 1 FROM departments WHERE company_id=? AND name=? AND parent_id IS ? AND id<>?",
                 me.company_id, name, parent, *id))
    return unprocessable(res, "部门名称已存在");
  transaction(db_, [&] {
    db_.prepare("UPDATE departments SET name=?, parent_id=?, head_uid=?, note=? WHERE id=?")
        .bind_all(name, parent, head, note, *id)
        .run();
    move_members(db_, *id, uids);
  });
  ok(res, {{"msg", "修改成功"}});
}

void Service::departments_delete(const httplib::Request &req, httplib::Response &res) {
  auto me = authorise(req, res, "部门管理", "del");
  if (!me) return;
  const auto id = as_int(json(req.get_param_value("id")));
  if (!id || !db_.exists(kDepartmentOfCompany, *id, me->company_id)) return not_found(res, "部门不存在");
  // Deleting does not cascade: a branch has to be removed from the bottom up.
  if (db_.exists("SELECT 1 FROM departments WHERE parent_id=?", *id)) return unprocessable(res, "请先删除下级部门");
  transaction(db_, [&] {
    // The members stay in the company without a department, and users_get then finds them with
    // department=no. This comes before the delete so that no user is left pointing at a missing
    // row.
    db_.prepare("UPDATE users SET department_id=NULL WHERE department_id=?").bind_all(*id).run();
    db_.prepare("DELETE FROM departments WHERE id=?").bind_all(*id).run();
  });
  ok(res, {{"msg", "删除成功"}});
}


void Service::groups_get(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  // The roster form picks a member's group from this list.
  if (!allowed(*me, "权限组", "read") && !allowed(*me, "花名册", "read")) return forbidden(res);
  auto st = db_.prepare("SELECT id, name, power FROM access_groups WHERE company_id=? ORDER BY id");
  st.bind_all(me->company_id);
  json list = json::array();
  // The rights are stored as JSON text and passed through normalise_power on reading too, so the
  // page gets the same form whatever shape the row was saved in.
  while (st.step())
    list.push_back({{"id", st.i64(0)}, {"name", st.text(1)}, {"access", normalise_power(json::parse(st.text(2)))}});
  ok(res, {{"data", list}});
}

// Signing in is enough here, with no right to the groups or the roster needed, since callers see
// only their own group. A caller without a group gets a null id.
void Service::groups_own(const httplib::Request &req, httplib::Response &res) {
  auto me = authenticate(req, res);
  if (!me) return;
  json info = user_info(*me);
  ok(res, {{"data", {{"id", me->access_id ? json(*me->access_id) : json(nullptr)},
                     {"name", info["access"]["name"]},
                     {"access", info["access"]["power"]}}}});
}

void Service::groups_add(const httplib::Request &req, httplib::Response &res) {
  auto call = with_body(req, res, authorise(req, res, "权限组", "add"));
  if (!call) return;
  auto &[me, body] = *call;
  const std::string name = trim(text(body, "name"));
  if (auto why = check_title(name, 30, "权限组名称过长"); !why.empty()) return unprocessable(res, why);
  if (db_.exists("SELECT 1 FROM access_groups WHERE company_id=? AND name=?", me.company_id, name))
    return unprocessable(res, "权限组名称已存在");
  // Without `access` the group is built from an empty object. The normalised value is both stored
  // and sent back, so the page sees what was really saved.
  const json power = normalise_power(body.value("access", json::object()));
  db_.prepare("INSERT INTO access_groups(company_id, name, power) VALUES(?,?,?)")
      .bind_all(me.company_id, name, power.dump())
      .run();
  ok(res, {{"msg", "添加成功"}, {"data", {{"id", db_.last_id()}, {"name", name}, {"access", power}}}});
}

void Service::groups_update(const httplib::Request &req, httplib::Response &res) {
  auto call = with_body(req, res, authorise(req, res, "权限组", "modify"));
  if (!call) return;
  auto &[me, body] = *call;
  const auto id = field_int(body, "id");
  auto st = db_.prepare("SELECT name, power FROM access_groups WHERE id=? AND company_id=?");
  st.bind_all(id.value_or(0), me.company_id);
  if (!id || !st.step()) return not_found(res, "权限组不存在");
  // The stored name is kept apart from the new one because the protected group is recognised by
  // its name, here and in groups_delete.
  const std::string old_name = st.text(0);
  std::string name = old_name;
  json power = json::parse(st.text(1));
  if (body.contains("name")) {
    name = trim(text(body, "name"));
    if (auto why = check_title(name, 30, "权限组名称过长"); !why.empty()) return unprocessable(res, why);
    // Renaming it would get round the rule that it cannot be deleted.
    if (old_name == kSystemAdminGroup && name != old_name) return unprocessable(res, "系统管理员不可改名");
    // The group's own row is left out, so sending the same name back is not a duplicate.
    if (db_.exists("SELECT 1 FROM access_groups WHERE company_id=? AND name=? AND id<>?", me.company_id, name, *id))
      return unprocessable(res, "权限组名称已存在");
  }
  // Rights that are not sent keep their stored value, and either source goes through
  // normalise_power before it is written.
  if (body.contains("access")) power = body["access"];
  power = normalise_power(power);
  db_.prepare("UPDATE access_groups SET name=?, power=? WHERE id=?").bind_all(name, power.dump(), *id).run();
  ok(res, {{"msg", "修改成功"}, {"data", {{"id", *id}, {"name", name}, {"access", power}}}});
}

void Service::groups_delete(const httplib::Request &req, httplib::Response &res) {
  auto me = authorise(req, res, "权限组", "del");
  if (!me) return;
  const auto id = as_int(json(req.get_param_value("id")));
  auto st = db_.prepare("SELECT name FROM access_groups WHERE id=? AND company_id=?");
  st.bind_all(id.value_or(0), me->company_id);
  if (!id || !st.step()) return not_found(res, "权限组不存在");
  if (st.text(0) == kSystemAdminGroup) return unprocessable(res, "系统管理员不可删除");
  // A group in use is refused, not emptied, so no member loses their rights through a deletion.
  // COUNT always yields one row, which is why the result of step() is not tested.
  auto used = db_.prepare("SELECT COUNT(*) FROM users WHERE access_id=?");
  used.bind_all(*id);
  used.step();
  if (used.i64(0) > 0) return unprocessable(res, "该权限组下还有成员，不能删除");
  db_.prepare("DELETE FROM access_groups WHERE id=?").bind_all(*id).run();
  ok(res, {{"msg", "删除成功"}});
}

} // namespace backend
