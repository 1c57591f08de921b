/*
 * Parses JSON text into an nlohmann::json value with a nesting limit and strict UTF-8 checks. A
 * recursive-descent reader moves one cursor through the text: value looks at the next character
 * and picks a routine, and arrays and objects call back into value with the depth raised by one.
 * Each routine returns false on failure and leaves the reason in a shared field, which read hands
 * back at the end. The output is filled during parsing, so it may hold a partial value when the
 * result is not ok.
 */
#include "lib/json_arguments.hpp"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace quorvant {

using nlohmann::json;

namespace {

// Serves one read only, since the cursor and failure reason are not reset. It views the text
// without copying it, so the text must outlive the reader. The cursor never passes the end, which
// keeps the substr calls from throwing.
class Reader {
 public:
  Reader(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

  JsonRead read(json &out) {
    // A UTF-8 byte order mark is skipped at the very start only; elsewhere outside a string it is
    // an error.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    skip_space();
    if (!value(out, 0)) return failure_;
    skip_space();
    // Anything but white space after the value is an error, so "1 2" is refused although its first
    // value was read.
    return at_ == text_.size() ? JsonRead::ok : JsonRead::not_json;
  }

 private:
  // Returns false so that callers can write "return fail()". Callers that merely pass a failure on
  // must return plain false: calling fail() again would overwrite too_deep with not_json.
  bool fail(JsonRead why = JsonRead::not_json) {
    failure_ = why;
    return false;
  }
  bool more() const { return at_ < text_.size(); }
  // Needs more() to be true first; there is no bounds check here.
  char peek() const { return text_[at_]; }
  void skip_space() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }
  // Does not look past the word: in "truex" the leftover x is refused by whoever reads on.
  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return fail();
    at_ += word.size();
    return true;
  }

  bool value(json &out, std::size_t depth) {
    if (!more()) return fail();
    switch (peek()) {
      // Depth counts open containers: a top-level scalar is at 0 and the outermost array at 1.
      // With a limit of 1, "[1]" is read and "[[1]]" is too deep.
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': out = nullptr; return literal("null");
      default: return number(out);
    }
  }

  // The elements of an array or the members of an object, up to `close`.
  template <typename Item>
  bool items(json &out, json empty, char close, std::size_t depth, Item item) {
    // Checked before anything inside the container is read, which bounds the recursion and so the
    // stack use.
    if (depth > limit_) return fail(JsonRead::too_deep);
    ++at_;
    out = std::move(empty);
    skip_space();
    // The empty container is handled before the loop, because the loop demands an item each time
    // round. That is also why "[1,]" fails: after the comma an item must follow, not the closing
    // bracket.
    if (more() && peek() == close) return ++at_, true;
    for (;;) {
      skip_space();
      if (!item()) return false;
      skip_space();
      if (!more()) return fail();
      if (peek() == close) return ++at_, true;
      if (peek() != ',') return fail();
      ++at_;
    }
  }

  bool array(json &out, std::size_t depth) {
    return items(out, json::array(), ']', depth, [&] {
      json element;
      if (!value(element, depth)) return false;
      out.push_back(std::move(element));
      return true;
    });
  }

  bool object(json &out, std::size_t depth) {
    return items(out, json::object(), '}', depth, [&] {
      std::string key;
      if (!more() || peek() != '"') return fail();
      if (!string(key)) return false;
      skip_space();
      if (!more() || peek() != ':') return fail();
      ++at_;
      skip_space();
      json member;
      if (!value(member, depth)) return false;
      out[std::move(key)] = std::move(member);  // a repeated key keeps its last value
      return true;
    });
  }

  // Four hex digits after "\u".
  bool hex4(std::uint32_t &unit) {
    // The length is checked once for all four digits, so the loop can index without further tests.
    if (at_ + 4 > text_.size()) return fail();
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text_[at_++];
      unit <<= 4;
      if (c >= '0' && c <= '9') unit |= std::uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') unit |= std::uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') unit |= std::uint32_t(c - 'A' + 10);
      else return fail();
    }
    return true;
  }

  // Expects a code point up to 0x10FFFF that is no surrogate, which escape ensures. 0xE9 takes the
  // two-byte branch and becomes 0xC3 0xA9.
  static void append_utf8(std::string &out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  bool escape(std::string &out) {
    if (!more()) return fail();
    const char c = text_[at_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail();
    }
    std::uint32_t unit = 0;
    if (!hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail();  // a low surrogate alone
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      std::uint32_t low = 0;
      if (text_.substr(at_, 2) != "\\u") return fail();
      at_ += 2;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail();
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, unit);
    return true;
  }

  // A string from its opening quote: runs of plain bytes are copied whole.
  bool string(std::string &out) {
    ++at_;
    for (;;) {
      const std::size_t start = at_;
      while (more()) {
        const auto byte = static_cast<unsigned char>(peek());
        if (byte == '"' || byte == '\\' || byte < 0x20) break;
        if (byte < 0x80) {
          ++at_;
          continue;
        }
        // utf8_sequence gives the byte length of the sequence at the cursor, with 0 taken as
        // invalid, so malformed bytes fail the whole read and are not replaced.
        const std::size_t length = utf8_sequence(text_, at_);
        if (length == 0) return fail();
        at_ += length;
      }
      out.append(text_.substr(start, at_ - start));
      // The run stopped at the end of the text, a raw control character, a quote or a backslash.
      // The first two are errors; after this test the consumed byte is a quote, which ends the
      // string, or a backslash.
      if (!more() || static_cast<unsigned char>(peek()) < 0x20) return fail();
      if (text_[at_++] == '"') return true;
      if (!escape(out)) return false;
    }
  }

  bool digits() {
    const std::size_t start = at_;
    while (more() && peek() >= '0' && peek() <= '9') ++at_;
    return at_ > start;
  }

  bool number(json &out) {
    const std::size_t start = at_;
    if (more() && peek() == '-') ++at_;
    if (!more()) return fail();
    // A leading zero stands alone: in "01" the 1 is left unread and the caller refuses it.
    if (peek() == '0') ++at_;
    else if (!digits()) return fail();
    bool integral = true;
    if (more() && peek() == '.') {
      ++at_;
      if (!digits()) return fail();
      integral = false;
    }
    if (more() && (peek() == 'e' || peek() == 'E')) {
      ++at_;
      if (more() && (peek() == '+' || peek() == '-')) ++at_;
      if (!digits()) return fail();
      // A fraction or exponent makes the number a double even when its value is whole, so 1e2 is
      // stored as 100.0.
      integral = false;
    }
    const char *first = text_.data() + start, *last = text_.data() + at_;
    if (integral) {
      // As nlohmann: unsigned when positive, signed when negative, a double when
      // the integer does not fit.
      if (*first == '-') {
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(first, last, v);
        if (ec == std::errc{} && end == last) return out = v, true;
      } else {
        // 18446744073709551615 still fits here; one more makes from_chars report a range error,
        // and the token falls through to the double conversion.
        std::uint64_t v = 0;
        auto [end, ec] = std::from_chars(first, last, v);
        if (ec == std::errc{} && end == last) return out = v, true;
      }
    }
    // The fixed "C" locale keeps the point as decimal separator whatever locale the process has
    // set. It is created once and reused by later reads.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // strtod_l needs a terminated string and the view has no terminator after the token, hence the
    // copy.
    const std::string token(first, last);
    const double v = strtod_l(token.c_str(), nullptr, c_locale);
    if (!std::isfinite(v)) return fail();  // nlohmann refuses an overflowing number
    out = v;
    return true;
  }

  std::string_view text_;
  std::size_t limit_;
  std::size_t at_ = 0;
  JsonRead failure_ = JsonRead::not_json;
};

}  // namespace

JsonRead read_json_arguments(std::string_view text, json &out, std::size_t limit) {
  return Reader(text, limit).read(out);
}

}  // namespace quorvant
