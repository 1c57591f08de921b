// Company registration from the licence and the legal person's card, and activation of
// companies known from other platforms.
#include "reply.hpp"
#include "images.hpp"

#include <map>

namespace backend {

namespace {
// Only these keys are copied from the recognised document, so anything else in the QR code is
// dropped. Name, RegNum and Person must be filled; the others may be blank.
const char *const kLicenceFields[] = {"Name", "RegNum", "SetDate", "Period", "Capital",
                                      "Person", "Address", "Business"};
// The two card sides share no key, so id_card_recognised can merge them into one object. `Name`
// must later equal the licence's `Person`.
const char *const kIdFrontFields[] = {"Name", "Sex", "Nation", "Birth", "Address", "IdNum"};
const char *const kIdBackFields[] = {"Authority", "ValidDate"};

// The stand-in for text recognition: the picture carries a QR code with the document's fields.
std::optional<json> recognise(const std::string &data_url, const std::string &kind) {
  auto bytes = image_bytes_from_data_url(data_url);
  if (!bytes) return std::nullopt;
  auto qr = read_qr(*bytes);
  if (!qr) return std::nullopt;
  // Text that is not JSON, or a `kind` that is not a string, throws and ends up as "not
  // recognised", just like a wrong kind. Comparing `kind` keeps the back of a card from passing as
  // its front.
  try {
    json j = json::parse(*qr);
    if (j.is_object() && j.value("kind", "") == kind) return j;
  } catch (const std::exception &) {
  }
  return std::nullopt;
}
// Only a to z are changed, so the bytes of Chinese characters in UTF-8 stay intact. It lets an ID
// number ending in x match one stored with X.
std::string upper(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The licence the session holds, as stored.
std::optional<std::string> stored_licence(Db &db, const std::string &no) {
  // An unknown session and one without a licence yet both give an empty result.
  auto st = db.prepare("SELECT licence FROM sms_codes WHERE no=?");
  st.bind_all(no);
  if (!st.step() || st.is_null(0)) return std::nullopt;
  return st.text(0);
}
} // namespace

// Shared start of all the registration steps: it reads the body and checks the SMS code. On
// failure it has already answered, with the `status` its caller chose, and the caller just
// returns. The code is marked used only by the two closing steps, so one code carries the session
// through them all.
std::optional<Service::RegisterStep> Service::register_step(const httplib::Request &req, httplib::Response &res,
                                                            int status) {
  auto body = read_body(req, res);
  if (!body) return std::nullopt;
  RegisterStep step{std::move(*body), "", ""};
  step.no = text(step.body, "no");
  // The phone number is filled in by check_code and not read from the body, so the account is
  // created for the number that belongs to the code.
  std::string why = check_code(step.no, text(step.body, "code"), "register", nullptr, false, &step.phone);
  if (!why.empty()) {
    refuse(res, why, status);
    return std::nullopt;
  }
  return step;
}

// The page reads a 200 answer with code -1 as "not a licence" (or "not a card"): a refused
// code, or a company already registered, is a failure with its own message instead.
void Service::register_license(const httplib::Request &req, httplib::Response &res) {
  // The code is checked first; the picture is read outside the write lock.
  auto step = writing([&] { return register_step(req, res, 422); });
  if (!step) return;
  auto doc = recognise(text(step->body, "base64"), "business-licence");
  writing([&] { licence_recognised(res, *step, doc); });
}

void Service::licence_recognised(httplib::Response &res, const RegisterStep &step, const std::optional<json> &doc) {
  const auto &[body, no, phone] = step;
  if (!doc) return refuse(res, "无法识别营业执照");
  json licence = json::object();
  for (const char *f : kLicenceFields) licence[f] = text(*doc, f);
  // These three become columns of the company row and are compared again in later steps, so a
  // licence without any of them is no use.
  if (licence["Name"] == "" || licence["RegNum"] == "" || licence["Person"] == "")
    return refuse(res, "无法识别营业执照");
  auto reg = db_.prepare("SELECT id FROM companies WHERE reg_num=?");
  reg.bind_all(licence["RegNum"].get<std::string>());
  if (reg.step()) return refuse(res, "该企业已注册", 409);
  // A new licence clears the card stored earlier, so the card has to be uploaded again after it.
  // It is saved before the known-company test because activation reads it from here as well.
  db_.prepare("UPDATE sms_codes SET licence=?, id_card=NULL WHERE no=?").bind_all(licence.dump(), no).run();
  auto known = db_.prepare("SELECT activated FROM known_companies WHERE reg_num=?");
  known.bind_all(licence["RegNum"].get<std::string>());
  // Only a known company that is not yet activated is sent to activation. One that is unknown, or
  // already activated, gets the plain answer below.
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
  // The code and the licence are checked first; the pictures are read outside the write lock.
  auto step = writing([&]() -> std::optional<RegisterStep> {
    auto s = register_step(req, res, 422);
    if (s && !stored_licence(db_, s->no)) {
      unprocessable(res, "请先上传营业执照");
      return std::nullopt;
    }
    return s;
  });
  if (!step) return;
  // Each side is asked for with its own kind, so pictures sent in the wrong order are not
  // recognised.
  auto front = recognise(text(step->body, "front"), "id-card-front");
  auto back = recognise(text(step->body, "back"), "id-card-back");
  writing([&] { id_card_recognised(res, *step, front, back); });
}

void Service::id_card_recognised(httplib::Response &res, const RegisterStep &step, const std::optional<json> &front,
                                 const std::optional<json> &back) {
  const auto &no = step.no;
  // The two tests for an empty result come first because the following ones dereference them.
  if (!front || !back || text(*front, "Name").empty() || text(*front, "IdNum").empty())
    return refuse(res, "无法识别身份证");
  json card = json::object();
  for (const char *f : kIdFrontFields) card[f] = text(*front, f);
  for (const char *f : kIdBackFields) card[f] = text(*back, f);
  db_.prepare("UPDATE sms_codes SET id_card=? WHERE no=?").bind_all(card.dump(), no).run();
  ok(res, card);
}

// Creates the company, its default groups and its first user, the administrator. It opens no
// transaction, so callers wrap it in their own together with marking the code used.
json Service::new_company(const json &licence, const std::string &phone, const std::string &admin_name,
                          const json &extra) {
  db_.prepare("INSERT INTO companies(name, reg_num, legal_person, details, created_at) VALUES(?,?,?,?,?)")
      .bind_all(text(licence, "Name"), text(licence, "RegNum"), text(licence, "Person"), extra.dump(), now())
      .run();
  // The id is saved now because the inserts that follow replace last_id(). For the same reason
  // nothing may be inserted between the user below and the return, which reads last_id() as the
  // uid.
  const std::int64_t company = db_.last_id();
  create_default_groups(db_, company);
  db_.prepare("INSERT INTO users(company_id, phone, nickname, position, access_id, status, created_at) "
              "VALUES(?,?,?,?,?,1,?)")
      .bind_all(company, phone, admin_name, "管理员", kSystemAdminAccessId, now())
      .run();
  return {{"companyId", company}, {"uid", db_.last_id()}};
}

// The closing step for a new company. Licence and card come from what the session stored, not from
// this request, which adds only the contact details and the logo.
void Service::register_company(const httplib::Request &req, httplib::Response &res) {
  auto step = register_step(req, res, 200);
  if (!step) return;
  const auto &[body, no, phone] = *step;
  auto st = db_.prepare("SELECT licence, id_card FROM sms_codes WHERE no=?");
  st.bind_all(no);
  if (!st.step() || st.is_null(0)) return refuse(res, "请先上传营业执照");
  if (st.is_null(1)) return refuse(res, "请先上传法人身份证");
  const json licence = json::parse(st.text(0)), card = json::parse(st.text(1));
  if (text(card, "Name") != text(licence, "Person")) return refuse(res, "身份证姓名与营业执照法人名称不一致");
  const std::string logo = text(body, "logo");
  if (logo.empty()) return refuse(res, "请上传企业LOGO");
  // The size is that of the text as sent, not of the decoded picture; exactly 4194304 bytes still
  // pass.
  if (logo.size() > 4u * 1024u * 1024u) return refuse(res, "企业LOGO过大");
  if (db_.exists("SELECT 1 FROM users WHERE phone=?", phone)) return refuse(res, "该手机号已被注册");
  // The company is looked up again because it may have been registered since the licence was
  // uploaded. The second half turns away known companies waiting for activation, which must go
  // through register_inject.
  auto reg = db_.prepare("SELECT 1 FROM companies WHERE reg_num=? UNION SELECT 1 FROM known_companies "
                         "WHERE reg_num=? AND activated=0");
  reg.bind_all(text(licence, "RegNum"), text(licence, "RegNum"));
  if (reg.step()) return refuse(res, "该企业已注册或需激活");
  json extra = json::object();
  // The logo is stored whole, as its size was checked above and cutting it would spoil the
  // picture; the other fields are cut to 500.
  for (const char *f : {"postcode", "phone", "fax", "email", "website", "remark", "logo"})
    extra[f] = std::string(f) == "logo" ? text(body, f) : cut(text(body, f), 500);
  extra["licence"] = licence;
  // The code is spent in the same transaction that creates the company, so if creation fails it
  // can be used again.
  json created = transaction(db_, [&] {
    json c = new_company(licence, phone, text(card, "Name"), extra);
    db_.prepare("UPDATE sms_codes SET used=1 WHERE no=?").bind_all(no).run();
    return c;
  });
  ok(res, {{"msg", "注册成功"}, {"data", created}});
}

// Activation compares the request with the stored licence and the known company's record, then
// creates the company and, if asked, brings over its members.
void Service::register_inject(const httplib::Request &req, httplib::Response &res) {
  // The page takes any answer to this step as success, so refusals are failures here.
  auto step = register_step(req, res, 422);
  if (!step) return;
  const auto &[body, no, phone] = *step;
  const auto stored = stored_licence(db_, no);
  if (!stored) return unprocessable(res, "请先上传营业执照");
  const json licence = json::parse(*stored);
  const std::string reg_num = text(body, "RegNum");
  if (reg_num != text(licence, "RegNum")) return unprocessable(res, "统一社会信用代码与营业执照不一致");
  auto known = db_.prepare("SELECT name, legal_person, legal_id_num, members, activated FROM "
                           "known_companies WHERE reg_num=?");
  known.bind_all(reg_num);
  if (!known.step()) return unprocessable(res, "未找到该企业");
  if (known.i64(4)) return unprocessable(res, "该企业已开通");
  if (trim(text(body, "name")) != known.text(1) || upper(trim(text(body, "IdNum"))) != upper(known.text(2)))
    return unprocessable(res, "法人姓名或身份证号不正确");
  if (db_.exists("SELECT 1 FROM users WHERE phone=?", phone)) return unprocessable(res, "该手机号已被注册");
  // Company name and legal person are taken from the known record; the uploaded licence is kept
  // only in the details.
  const json known_licence = {{"Name", known.text(0)}, {"RegNum", reg_num}, {"Person", known.text(1)}};
  // Parsed before the transaction, so an unreadable list fails before anything is written.
  const json members = json::parse(known.text(3));
  const std::string person = known.text(1);
  // Only the JSON value true asks for the members; the text "true" or the number 1 does not.
  const bool sync = body.contains("sync") && body["sync"] == true;
  json created = transaction(db_, [&] {
    json c = new_company(known_licence, phone, person, {{"licence", licence}});
    const std::int64_t company = c["companyId"];
    if (sync) {
      std::map<std::string, std::int64_t> depts;
      for (const json &m : members) {
        const std::string phone_m = text(m, "phone");
        // The administrator is already inserted, so a list entry with the same phone is skipped,
        // as is the second of two entries sharing a number. A skipped member does not stop the
        // rest.
        if (!valid_phone(phone_m) || db_.exists("SELECT 1 FROM users WHERE phone=?", phone_m)) continue;
        std::optional<std::int64_t> dept;
        const std::string dname = text(m, "department");
        if (!dname.empty()) {
          // Each department is created once, when its first member appears: members of A, B and A
          // cause two inserts, and the third reuses the id from the map.
          if (!depts.count(dname)) {
            db_.prepare("INSERT INTO departments(company_id, name) VALUES(?,?)").bind_all(company, dname).run();
            depts[dname] = db_.last_id();
          }
          dept = depts[dname];
        }
        // The position also serves as a group name within the new company. Without a match the
        // member is added with no group.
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
    // Marked in the same transaction, so a second activation is stopped by the check above and a
    // failed one leaves the company still open to activation.
    db_.prepare("UPDATE known_companies SET activated=1 WHERE reg_num=?").bind_all(reg_num).run();
    db_.prepare("UPDATE sms_codes SET used=1 WHERE no=?").bind_all(no).run();
    return c;
  });
  ok(res, {{"msg", "开通成功"}, {"data", created}});
}

} // namespace backend
