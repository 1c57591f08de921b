// Reply helpers and request readers shared by the handlers.
#pragma once
#include "service.hpp"

#include <ctime>
#include <regex>

namespace backend {

inline std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
inline bool valid_utf8(const std::string &s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    unsigned lo = 0x80, hi = 0xBF;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else return false;
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) return false;
    }
    i += len;
  }
  return true;
}
// The first `max` characters (not bytes) of UTF-8 text, so a cut never splits a character.
inline std::string cut(const std::string &utf8, std::size_t max) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      if (n == max) return utf8.substr(0, i);
      ++n;
    }
  }
  return utf8;
}
inline void send(httplib::Response &res, int status, const json &body) {
  res.status = status;
  // Bytes that are not UTF-8 (stored before they were refused) become U+FFFD: one bad
  // record must never make a reply fail for everyone who reads it.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json; charset=utf-8");
}
inline void ok(httplib::Response &res, json body = json::object()) {
  if (!body.contains("code")) body["code"] = 1;
  if (!body.contains("msg")) body["msg"] = "ok";
  send(res, 200, body);
}
inline void refuse(httplib::Response &res, const std::string &msg, int status = 200, int code = -1) {
  send(res, status, {{"code", code}, {"msg", msg}});
}
inline void unprocessable(httplib::Response &res, const std::string &msg) { refuse(res, msg, 422); }
inline void forbidden(httplib::Response &res) { refuse(res, "没有权限", 403); }
inline void not_found(httplib::Response &res, const std::string &msg) { refuse(res, msg, 404); }

inline std::optional<json> body_of(const httplib::Request &req) {
  if (req.body.empty()) return json::object();
  if (!valid_utf8(req.body)) return std::nullopt;
  try {
    json j = json::parse(req.body);
    if (j.is_object()) return j;
  } catch (const std::exception &) {
  }
  return std::nullopt;
}
// The body, or nothing once the refusal of a body that is not a JSON object is sent.
inline std::optional<json> read_body(const httplib::Request &req, httplib::Response &res) {
  auto body = body_of(req);
  if (!body) unprocessable(res, "请求格式错误");
  return body;
}

// Numbers arrive as numbers or as their text.
inline std::optional<std::int64_t> as_int(const json &v) {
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
inline std::optional<std::int64_t> field_int(const json &j, const char *key) {
  return j.contains(key) ? as_int(j[key]) : std::nullopt;
}
inline std::string text(const json &j, const char *key) {
  if (!j.contains(key)) return "";
  const json &v = j[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return "";
}
inline std::string trim(const std::string &s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}
inline std::size_t chars(const std::string &utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}
inline bool valid_phone(const std::string &p) {
  static const std::regex re("^1[3-9][0-9]{9}$");
  return std::regex_match(p, re);
}
// Empty, 0, -1 and null mean "none" for the optional references (department, head).
inline bool none_ref(const json &v) {
  if (v.is_null()) return true;
  if (v.is_string() && (v.get<std::string>().empty() || v.get<std::string>() == "no")) return true;
  auto i = as_int(v);
  return i && (*i == 0 || *i == -1);
}
inline json ref_json(const std::optional<std::int64_t> &v) { return v ? json(*v) : json(""); }
inline std::string client_ip(const httplib::Request &req) { return req.remote_addr; }
// The raw token of Authorization ("Bearer " is tolerated).
inline std::string bearer(const httplib::Request &req) {
  std::string token = req.get_header_value("Authorization");
  if (token.rfind("Bearer ", 0) == 0) token = token.substr(7);
  return trim(token);
}

// The name rules of the roster form, as far as the server must hold them.
inline std::string check_name(const std::string &name) {
  if (name.empty()) return "姓名不能为空";
  if (chars(name) > 20) return "姓名长度不能超过20个字符";
  return "";
}

// QR sign-in states, as the page reads them in `code` (3 and 4 stay inside).
constexpr int kQrWaiting = 0, kQrScanned = 2, kQrConfirmed = 3, kQrDelivered = 4, kQrExpired = -1,
              kQrRefused = -2;

} // namespace backend
