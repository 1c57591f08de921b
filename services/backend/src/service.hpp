// The back end: accounts, sign-in, registration, organisation, feedback and binding.
#pragma once
#include "crypto.hpp"
#include "db.hpp"
#include "settings.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace backend {

using json = nlohmann::json;

extern const char *const kModules[5]; // the permission-group modules, as stored
constexpr std::int64_t kSystemAdminAccessId = -100;
constexpr const char *kSystemAdminGroup = "系统管理员";

struct User {
  std::int64_t uid = 0;
  std::int64_t company_id = 0;
  std::optional<std::int64_t> access_id;
  std::optional<std::int64_t> department_id;
  std::string nickname, phone, face, position, last_ip;
  int status = 1;
  bool is_admin() const { return access_id && *access_id == kSystemAdminAccessId; }
};

// Schema and the first contents of an empty data folder.
void create_schema(Db &db);
void seed_if_empty(Db &db);
// The standard permission groups of a new company; returns the id of 系统管理员.
void create_default_groups(Db &db, std::int64_t company_id);
json full_power();
json normalise_power(const json &in);

class Service {
public:
  explicit Service(Settings settings);
  void install(httplib::Server &server);
  const Settings &settings() const { return settings_; }

private:
  using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;
  void route(httplib::Server &s, const char *method, const std::string &pattern, Handler h);

  // sessions and rights
  void sweep();
  std::optional<User> authenticate(const httplib::Request &req, httplib::Response &res);
  std::optional<User> load_user(std::int64_t uid);
  json power_of(const User &u);
  bool allowed(const User &u, const std::string &module, const std::string &flag);
  std::string issue_token(std::int64_t uid, const std::string &device);
  json user_info(const User &u);
  json roster_member(const User &u, bool full);
  // The signed-in caller holding the module's right; otherwise the refusal is sent.
  std::optional<User> authorise(const httplib::Request &req, httplib::Response &res, const char *module,
                                const char *flag);
  // The caller that authenticate or authorise found, with the request's JSON body.
  struct Call {
    User me;
    json body;
  };
  std::optional<Call> with_body(const httplib::Request &req, httplib::Response &res, std::optional<User> me);

  // SMS codes: returns the refusal text, or "" when the code is good
  std::string check_code(const std::string &no, const std::string &code, const std::string &scene,
                         const std::string *phone, bool consume, std::string *phone_out = nullptr);

  // handlers
  void sms(const httplib::Request &, httplib::Response &);
  void login(const httplib::Request &, httplib::Response &);
  void login_refresh(const httplib::Request &, httplib::Response &);
  void login_qr(const httplib::Request &, httplib::Response &);
  void logout(const httplib::Request &, httplib::Response &);
  void login_no(const httplib::Request &, httplib::Response &);
  void register_license(const httplib::Request &, httplib::Response &);
  void register_id(const httplib::Request &, httplib::Response &);
  void register_company(const httplib::Request &, httplib::Response &);
  void register_inject(const httplib::Request &, httplib::Response &);
  void users_get(const httplib::Request &, httplib::Response &);
  void users_add(const httplib::Request &, httplib::Response &);
  void users_update(const httplib::Request &, httplib::Response &);
  void users_delete(const httplib::Request &, httplib::Response &);
  void departments_get(const httplib::Request &, httplib::Response &, int shape);
  void departments_add(const httplib::Request &, httplib::Response &);
  void departments_update(const httplib::Request &, httplib::Response &);
  void departments_delete(const httplib::Request &, httplib::Response &);
  void groups_get(const httplib::Request &, httplib::Response &);
  void groups_own(const httplib::Request &, httplib::Response &);
  void groups_add(const httplib::Request &, httplib::Response &);
  void groups_update(const httplib::Request &, httplib::Response &);
  void groups_delete(const httplib::Request &, httplib::Response &);
  void feedback_get(const httplib::Request &, httplib::Response &);
  void feedback_add(const httplib::Request &, httplib::Response &);
  void bind_state(const httplib::Request &, httplib::Response &);
  void bind_png(const httplib::Request &, httplib::Response &);
  void profile_get(const httplib::Request &, httplib::Response &);
  void profile_update(const httplib::Request &, httplib::Response &);
  void sensitive(const httplib::Request &, httplib::Response &);
  void office_token(const httplib::Request &, httplib::Response &);
  void install_test_routes(httplib::Server &s);

  // Each registration step carries the registration code and its number, which hold the
  // session; refusals of the code go out with `status`.
  struct RegisterStep {
    json body;
    std::string no, phone;
  };
  std::optional<RegisterStep> register_step(const httplib::Request &req, httplib::Response &res, int status);
  void licence_recognised(httplib::Response &res, const RegisterStep &step, const std::optional<json> &doc);
  void id_card_recognised(httplib::Response &res, const RegisterStep &step, const std::optional<json> &front,
                          const std::optional<json> &back);
  // Runs the work holding the write lock, in one transaction.
  template <typename F> auto writing(F &&work) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    return transaction(db_, std::forward<F>(work));
  }
  json new_company(const json &licence, const std::string &phone, const std::string &admin_name,
                   const json &extra);

  Settings settings_;
  Database db_;
  KeyPair keys_;
  std::string china_body_;
  struct LastCode {
    std::string code, no;
  };
  std::mutex write_mutex_; // one writing call at a time; reads go on beside it
  std::mutex last_codes_mutex_;
  std::map<std::string, LastCode> last_codes_; // test mode only
};

} // namespace backend
