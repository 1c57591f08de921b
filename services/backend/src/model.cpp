// Schema and seed data of the back end.
#include "service.hpp"

#include <array>
#include <ctime>

namespace backend {

// These names are the keys of the power JSON, and their order is that of the letter strings given
// to power(). Reordering them means reordering those strings too. normalise_power looks the names
// up exactly, so rights stored under another spelling read as not granted.
const char *const kModules[5] = {"项目", "花名册", "部门管理", "权限组", "模板"};

namespace {
// Does nothing when the column is there, so it can run at each start. Table, column and
// declaration are pasted into the statement because SQLite cannot bind them in ALTER TABLE; they
// must be fixed text from the program. A NOT NULL column also needs a non-null default, or SQLite
// refuses to add it.
void add_column(Db &db, const std::string &table, const std::string &column, const std::string &decl) {
  auto st = db.prepare("SELECT 1 FROM pragma_table_info(?) WHERE name=?");
  st.bind_all(table, column);
  if (!st.step()) db.exec("ALTER TABLE " + table + " ADD COLUMN " + column + " " + decl);
}
} // namespace

// Can be repeated on a filled database, since existing tables and indexes are skipped. For the
// same reason an edit to a CREATE TABLE text does not reach tables that already exist; a new
// column has to go through add_column.
void create_schema(Db &db) {
  // Only the company_id columns declared with REFERENCES are checked by SQLite. The department_id,
  // access_id, parent_id and head_uid columns accept any number, so the code that writes them must
  // keep them valid. A phone is unique across companies, whereas a group name is unique within its
  // company.
  db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS companies (
  id INTEGER PRIMARY KEY, name TEXT NOT NULL, reg_num TEXT NOT NULL UNIQUE,
  legal_person TEXT NOT NULL DEFAULT '', details TEXT NOT NULL DEFAULT '{}', created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS access_groups (
  id INTEGER PRIMARY KEY, company_id INTEGER NOT NULL REFERENCES companies(id),
  name TEXT NOT NULL, power TEXT NOT NULL, UNIQUE(company_id, name));
CREATE TABLE IF NOT EXISTS departments (
  id INTEGER PRIMARY KEY, company_id INTEGER NOT NULL REFERENCES companies(id),
  name TEXT NOT NULL, parent_id INTEGER, head_uid INTEGER, note TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS users (
  uid INTEGER PRIMARY KEY, company_id INTEGER NOT NULL REFERENCES companies(id),
  phone TEXT NOT NULL UNIQUE, nickname TEXT NOT NULL, face TEXT NOT NULL DEFAULT '',
  position TEXT NOT NULL DEFAULT '', department_id INTEGER, access_id INTEGER,
  status INTEGER NOT NULL DEFAULT 1, last_ip TEXT NOT NULL DEFAULT '', last_login_at INTEGER,
  wechat_bound INTEGER NOT NULL DEFAULT 0, bind_ticket TEXT, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS tokens (
  hash TEXT PRIMARY KEY, uid INTEGER NOT NULL, device TEXT NOT NULL DEFAULT '',
  issued_at INTEGER NOT NULL, expires_at INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS tokens_uid ON tokens(uid);
CREATE TABLE IF NOT EXISTS sms_codes (
  no TEXT PRIMARY KEY, phone TEXT NOT NULL, scene TEXT NOT NULL, code_hash TEXT NOT NULL,
  created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0,
  used INTEGER NOT NULL DEFAULT 0, verified INTEGER NOT NULL DEFAULT 0,
  licence TEXT, id_card TEXT);
CREATE INDEX IF NOT EXISTS sms_phone ON sms_codes(phone, created_at);
CREATE TABLE IF NOT EXISTS qr_sessions (
  no TEXT PRIMARY KEY, uuid TEXT NOT NULL, state INTEGER NOT NULL, uid INTEGER,
  created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sms_requests (phone TEXT NOT NULL, client TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS sms_requests_phone ON sms_requests(phone, created_at);
CREATE INDEX IF NOT EXISTS sms_requests_client ON sms_requests(client, created_at);
CREATE TABLE IF NOT EXISTS known_companies (
  reg_num TEXT PRIMARY KEY, name TEXT NOT NULL, legal_person TEXT NOT NULL,
  legal_id_num TEXT NOT NULL, members TEXT NOT NULL DEFAULT '[]', activated INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS feedback (
  id INTEGER PRIMARY KEY, uid INTEGER NOT NULL, company_id INTEGER NOT NULL,
  feedback TEXT NOT NULL, contact TEXT NOT NULL DEFAULT '', attachment TEXT,
  reply TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL);
)SQL");
  // Columns added after data folders were made.
  add_column(db, "qr_sessions", "client", "TEXT NOT NULL DEFAULT ''");
  // Must follow add_column: in an older table the client column does not exist until then, and
  // creating the index would fail.
  db.exec("CREATE INDEX IF NOT EXISTS qr_client ON qr_sessions(client, created_at)");
}

namespace {

// Turns letters into four flags; their order does not matter and an empty string grants nothing.
// "rm" gives read and modify, with add and del false. Unlike normalise_power it does not add read
// to the other rights, so a string has to contain its own "r".
json flags(const std::string &rmad) {
  return {{"read", rmad.find('r') != std::string::npos},
          {"modify", rmad.find('m') != std::string::npos},
          {"add", rmad.find('a') != std::string::npos},
          {"del", rmad.find('d') != std::string::npos}};
}

// One letter string per module, in the order of kModules.
json power(const std::array<const char *, 5> &rmad) {
  json p = json::object();
  // Position i of the letters belongs to kModules[i], so the result has an entry for each module,
  // including those without any right.
  for (int i = 0; i < 5; ++i) p[kModules[i]] = flags(rmad[i]);
  return p;
}

struct GroupSpec {
  const char *name;
  std::array<const char *, 5> rmad; // 项目, 花名册, 部门管理, 权限组, 模板
};

// seed_if_empty finds several of these groups by name through group_id, so a renamed group must be
// renamed there as well. Read across, the second row grants read and modify on projects, read on
// the roster, departments and templates, and nothing on access groups.
const GroupSpec kDefaultGroups[] = {
    {"系统管理员", {"rmad", "rmad", "rmad", "rmad", "rmad"}},
    {"总工", {"rm", "r", "r", "", "r"}},
    {"组长", {"rmad", "r", "r", "", "rma"}},
    {"调查员", {"r", "", "", "", "r"}},
    {"制图员", {"r", "", "", "", "r"}},
    {"审核员", {"r", "", "", "", "r"}},
};

// Whole seconds since the Unix epoch, the unit of the created_at values written here.
std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::int64_t add_company(Db &db, const std::string &name, const std::string &reg,
                         const std::string &person) {
  db.prepare("INSERT INTO companies(name, reg_num, legal_person, created_at) VALUES(?,?,?,?)")
      .bind_all(name, reg, person, now())
      .run();
  // The id of the latest insert on this connection, so it must be read before anything else is
  // inserted through db. A registration number already present makes run() throw before this
  // point.
  return db.last_id();
}

// Stores the rights as JSON text. A second group of the same name in one company breaks the UNIQUE
// rule and throws.
std::int64_t add_group(Db &db, std::int64_t company, const std::string &name, const json &p) {
  db.prepare("INSERT INTO access_groups(company_id, name, power) VALUES(?,?,?)")
      .bind_all(company, name, p.dump())
      .run();
  return db.last_id();
}

std::int64_t group_id(Db &db, std::int64_t company, const std::string &name) {
  auto st = db.prepare("SELECT id FROM access_groups WHERE company_id=? AND name=?");
  st.bind_all(company, name);
  // 0 means that no such group exists; ids assigned by SQLite in this table start at 1. There is
  // at most one match, because the name is unique within the company.
  return st.step() ? st.i64(0) : 0;
}

// Leaves department_id NULL. Departments need the uid of their head, so users are inserted first
// and place() fills in the department afterwards.
std::int64_t add_user(Db &db, std::int64_t company, const std::string &phone,
                      const std::string &nickname, std::int64_t access, const std::string &position,
                      int status = 1) {
  db.prepare("INSERT INTO users(company_id, phone, nickname, position, access_id, status, face, "
             "created_at) VALUES(?,?,?,?,?,?,?,?)")
      .bind_all(company, phone, nickname, position, access, status, "", now())
      .run();
  return db.last_id();
}

// An empty parent or head is bound as NULL; a department without a parent stands at the top level.
std::int64_t add_department(Db &db, std::int64_t company, const std::string &name,
                            std::optional<std::int64_t> parent, std::optional<std::int64_t> head,
                            const std::string &note) {
  db.prepare("INSERT INTO departments(company_id, name, parent_id, head_uid, note) VALUES(?,?,?,?,?)")
      .bind_all(company, name, parent, head, note)
      .run();
  return db.last_id();
}

void place(Db &db, std::int64_t uid, std::int64_t dept) {
  db.prepare("UPDATE users SET department_id=? WHERE uid=?").bind_all(dept, uid).run();
}

} // namespace

json full_power() { return power({"rmad", "rmad", "rmad", "rmad", "rmad"}); }

// Brings any JSON into the full shape: the five modules with four boolean flags each. Unknown
// modules and flags are dropped, and missing or malformed ones become false, so input that is not
// an object yields no rights at all.
json normalise_power(const json &in) {
  json out = json::object();
  for (const char *m : kModules) {
    json f = {{"read", false}, {"modify", false}, {"add", false}, {"del", false}};
    if (in.is_object() && in.contains(m) && in[m].is_object()) {
      for (auto &[k, v] : f.items()) {
        const json &given = in[m].value(k, json(false));
        // Booleans are taken as they are and numbers count when they are not zero. Other types
        // grant nothing: 1 becomes true, while the string "true" becomes false.
        v = given.is_boolean() ? given.get<bool>() : (given.is_number() && given.get<double>() != 0);
      }
    }
    // Changing something implies seeing it: a module given as {"add": 1} comes out with add and
    // read true, modify and del false.
    if (f["modify"] || f["add"] || f["del"]) f["read"] = true;
    out[m] = f;
  }
  return out;
}

// Gives the company its own rows, so a later change to one company's groups leaves the others
// alone. A second call for the same company throws on the first repeated name.
void create_default_groups(Db &db, std::int64_t company_id) {
  for (const auto &g : kDefaultGroups) add_group(db, company_id, g.name, power(g.rmad));
}

// Any row in companies, seeded or not, makes this return without writing.
void seed_if_empty(Db &db) {
  auto st = db.prepare("SELECT COUNT(*) FROM companies");
  // COUNT(*) yields exactly one row even for an empty table, so the result of step needs no check.
  st.step();
  if (st.i64(0) > 0) return;
  // The seed is written completely or not at all. Without the transaction, a failure after the
  // first company would leave a count above 0, and later starts would skip the rest.
  transaction(db, [&] {
    // The demonstration company, with one member of every role.
    const auto c = add_company(db, "云南青林地籍测绘有限公司", "91530102MA6K7Q2X1B", "张伟");
    create_default_groups(db, c);
    const auto office = add_group(db, c, "行政", power({"r", "rmad", "rmad", "rmad", "r"}));
    // Carries the constant kSystemAdminAccessId instead of the id of a group looked up by name, as
    // the other members do.
    const auto admin = add_user(db, c, "13800000001", "张伟", kSystemAdminAccessId, "总经理");
    const auto chief = add_user(db, c, "13800000002", "李强", group_id(db, c, "总工"), "总工程师");
    const auto leader = add_user(db, c, "13800000003", "王芳", group_id(db, c, "组长"), "项目组长");
    const auto surveyor = add_user(db, c, "13800000004", "刘洋", group_id(db, c, "调查员"), "调查员");
    const auto drafter = add_user(db, c, "13800000005", "陈静", group_id(db, c, "制图员"), "制图员");
    const auto reviewer = add_user(db, c, "13800000006", "杨磊", group_id(db, c, "审核员"), "审核员");
    const auto clerk = add_user(db, c, "13800000007", "赵敏", office, "行政专员");
    // The one seeded member with status -1; the others take the default of 1.
    const auto idle = add_user(db, c, "13800000008", "孙浩", group_id(db, c, "调查员"), "调查员", -1);
    // Inserted first because its id is the parent of the next two departments.
    const auto tech = add_department(db, c, "技术部", std::nullopt, chief, "负责地籍调查技术工作");
    const auto field = add_department(db, c, "外业组", tech, leader, "外业调查");
    const auto desk = add_department(db, c, "内业组", tech, drafter, "制图与审核");
    const auto general = add_department(db, c, "综合办公室", std::nullopt, clerk, "人事与行政");
    // Membership is set separately from head_uid, so the heads are placed in their departments
    // like everyone else.
    place(db, chief, tech);
    for (auto u : {leader, surveyor, idle}) place(db, u, field);
    for (auto u : {drafter, reviewer}) place(db, u, desk);
    for (auto u : {clerk, admin}) place(db, u, general);

    // A second company, so that every read and write can be shown to stay in its own company.
    const auto c2 = add_company(db, "昆明绿野勘测有限公司", "91530111MA6L3R8Y5C", "周磊");
    create_default_groups(db, c2);
    // The same group name as in the first company is allowed, since uniqueness holds per company.
    const auto office2 = add_group(db, c2, "行政", power({"r", "rmad", "rmad", "rmad", "r"}));
    add_user(db, c2, "13900000001", "周磊", kSystemAdminAccessId, "总经理");
    const auto clerk2 = add_user(db, c2, "13900000002", "吴霞", office2, "行政专员");
    // The inner call runs first, creating the department with this clerk as head, and its id is
    // then used to place the clerk. The company's administrator is not placed and keeps a NULL
    // department.
    place(db, clerk2, add_department(db, c2, "办公室", std::nullopt, clerk2, ""));

    // A company the maker already knows from its other platforms: activated, not registered.
    const json members = json::array({
        {{"nickname", "钱进"}, {"phone", "13700000002"}, {"position", "调查员"}, {"department", "调查一组"}},
        {{"nickname", "孙丽"}, {"phone", "13700000003"}, {"position", "制图员"}, {"department", "制图组"}},
    });
    // Goes into known_companies alone, with the members as JSON text; no companies or users rows
    // are made for them.
    db.prepare("INSERT INTO known_companies(reg_num, name, legal_person, legal_id_num, members) "
               "VALUES(?,?,?,?,?)")
        .bind_all("91530000MA6P8N4T2D", "云南森图林业调查规划有限公司", "周建国", "530102198001011234",
                  members.dump())
        .run();
  });
}

} // namespace backend
