// A strict JSON parser producing platform::json::Value. Hand-written rather
// than built on a general-purpose parser because it must keep repeated keys,
// refuse a byte order mark and report errors with their line and column.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/core/text.hpp"
#include "platform/json/value.hpp"

namespace platform::json {
namespace {

constexpr int kMaxDepth = 512;

class Parser {
 public:
  explicit Parser(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  Result<Value, std::string> run() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) {
      return err(at("byte order mark not allowed", p_));
    }
    Value v;
    skip_ws();
    if (!parse_value(v, 0)) return err(std::move(error_));
    skip_ws();
    if (p_ != end_) return err(at("trailing characters", p_));
    return v;
  }

 private:
  // " at line L column C"; at the end of the input the column is the length of the last line.
  std::string at(std::string_view what, const char* pos) const {
    std::size_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < pos; ++q) {
      if (*q == '\n') {
        ++line;
        line_start = q + 1;
      }
    }
    std::size_t column = static_cast<std::size_t>(pos - line_start) + (pos < end_ ? 1 : 0);
    return fmt::format("{} at line {} column {}", what, line, column);
  }
  bool fail(std::string_view what, const char* pos) {
    error_ = at(what, pos);
    return false;
  }
  bool fail_eof(std::string_view what) { return fail(what, end_); }

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool parse_value(Value& out, int depth) {
    if (!parse_kind(out, depth)) return false;
    out.set_end(static_cast<std::size_t>(p_ - begin_));
    return true;
  }

  bool parse_kind(Value& out, int depth) {
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    switch (*p_) {
      case '{': return parse_object(out, depth + 1);
      case '[': return parse_array(out, depth + 1);
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case 't': return parse_literal("true", Value(true), out);
      case 'f': return parse_literal("false", Value(false), out);
      case 'n': return parse_literal("null", Value(), out);
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return parse_number(out);
        return fail("expected value", p_);
    }
  }

  bool parse_literal(std::string_view word, Value v, Value& out) {
    for (char c : word) {
      if (p_ == end_) return fail_eof("EOF while parsing a value");
      if (*p_ != c) return fail("expected ident", p_);
      ++p_;
    }
    out = std::move(v);
    return true;
  }

  bool parse_array(Value& out, int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded", p_);
    ++p_;  // '['
    const std::size_t base = items_.size();
    skip_ws();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      out = Value(Array());
      return true;
    }
    for (;;) {
      skip_ws();
      if (p_ == end_) return fail_eof("EOF while parsing a list");
      if (*p_ == ']' && items_.size() != base) return fail("trailing comma", p_);
      // Parsed aside: the nested values go on the same stack, which may move.
      Value item;
      if (!parse_value(item, depth)) return false;
      items_.push_back(std::move(item));
      skip_ws();
      if (p_ == end_) return fail_eof("EOF while parsing a list");
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        out = Value(take(items_, base));
        return true;
      }
      return fail("expected `,` or `]`", p_);
    }
  }

  bool parse_object(Value& out, int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded", p_);
    ++p_;  // '{'
    const std::size_t base = members_.size();
    skip_ws();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      out = Value(Members());
      return true;
    }
    for (;;) {
      skip_ws();
      if (p_ == end_) return fail_eof("EOF while parsing an object");
      if (*p_ == '}' && members_.size() != base) return fail("trailing comma", p_);
      if (*p_ != '"') return fail("key must be a string", p_);
      std::string key;
      if (!parse_string(key)) return false;
      skip_ws();
      if (p_ == end_) return fail_eof("EOF while parsing an object");
      if (*p_ != ':') return fail("expected `:`", p_);
      ++p_;
      skip_ws();
      Value value;
      if (!parse_value(value, depth)) return false;
      members_.emplace_back(std::move(key), std::move(value));
      skip_ws();
      if (p_ == end_) return fail_eof("EOF while parsing an object");
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        out = Value(take(members_, base));
        return true;
      }
      return fail("expected `,` or `}`", p_);
    }
  }

  // The entries of `stack` from `base` on, moved into a vector of their own size: one
  // allocation per array or object instead of one per doubling.
  template <class T>
  static std::vector<T> take(std::vector<T>& stack, std::size_t base) {
    std::vector<T> out(std::make_move_iterator(stack.begin() + static_cast<std::ptrdiff_t>(base)),
                       std::make_move_iterator(stack.end()));
    stack.resize(base);
    return out;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads the four hex digits after "\u".
  bool read_hex4(unsigned& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return fail_eof("EOF while parsing a string");
      int h = hex(*p_);
      if (h < 0) return fail("invalid escape", p_);
      out = out * 16 + static_cast<unsigned>(h);
      ++p_;
    }
    return true;
  }

  bool parse_escape(std::string& s) {
    const char* start = p_;  // at the backslash
    ++p_;
    if (p_ == end_) return fail_eof("EOF while parsing a string");
    char c = *p_++;
    switch (c) {
      case '"': s.push_back('"'); return true;
      case '\\': s.push_back('\\'); return true;
      case '/': s.push_back('/'); return true;
      case 'b': s.push_back('\b'); return true;
      case 'f': s.push_back('\f'); return true;
      case 'n': s.push_back('\n'); return true;
      case 'r': s.push_back('\r'); return true;
      case 't': s.push_back('\t'); return true;
      case 'u': break;
      default: return fail("invalid escape", p_ - 1);
    }
    unsigned cp;
    if (!read_hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape", start);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
        return fail("lone leading surrogate in hex escape", start);
      }
      p_ += 2;
      unsigned low;
      if (!read_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape", start);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    platform::text::append_utf8(s, cp);
    return true;
  }

  // The high bit of each of the eight bytes of `w` that ends a plain run: '"', '\\', below
  // 0x20 or from 0x80. Each test works on the low seven bits of a byte, so no carry crosses
  // into the next byte and a set bit marks exactly its own byte.
  static constexpr std::uint64_t special_bytes(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    const std::uint64_t low7 = w & ~kHigh;
    const std::uint64_t printable = low7 + kOnes * (0x80 - 0x20);     // high bit: >= 0x20
    const std::uint64_t not_quote = (low7 ^ kOnes * '"') + ~kHigh;    // high bit: != '"'
    const std::uint64_t not_backslash = (low7 ^ kOnes * '\\') + ~kHigh;
    return (w | ~(printable & not_quote & not_backslash)) & kHigh;
  }

  // Skips the plain run a word at a time, stopping at the byte that ends it; the caller
  // finishes a run that reaches into the last seven bytes of the text byte by byte.
  void skip_plain_words() {
    std::uint64_t w;
    while (end_ - p_ >= 8) {
      std::memcpy(&w, p_, sizeof w);
      if (const std::uint64_t m = special_bytes(w)) {
        p_ += (std::endian::native == std::endian::little ? std::countr_zero(m) : std::countl_zero(m)) / 8;
        return;
      }
      p_ += 8;
    }
  }

  bool parse_string(std::string& s) {
    ++p_;  // opening quote
    for (;;) {
      const char* run = p_;
      skip_plain_words();
      while (p_ != end_) {
        auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      s.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return fail_eof("EOF while parsing a string");
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!parse_escape(s)) return false;
      } else if (c < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string", p_);
      } else {
        const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
        const std::size_t n = platform::text::sequence_length(rest, 0);
        if (n == 0) return fail("invalid UTF-8 in string", p_);
        s.append(p_, n);
        p_ += n;
      }
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool parse_number(Value& out) {
    const char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    if (!digit(*p_)) return fail("invalid number", p_);
    const char* int_start = p_;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    const char* int_end = p_;
    bool is_float = false;
    if (p_ != end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ == end_) return fail_eof("EOF while parsing a value");
      if (!digit(*p_)) return fail("invalid number", p_);
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return fail_eof("EOF while parsing a value");
      if (!digit(*p_)) return fail("invalid number", p_);
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (!is_float) {
      std::uint64_t mag = 0;
      auto [ptr, ec] = std::from_chars(int_start, int_end, mag);
      if (ec == std::errc() && ptr == int_end) {
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        if (!negative) {
          out = Value(mag);
          return true;
        }
        if (mag <= kMinMagnitude) {
          out = Value(mag == kMinMagnitude ? INT64_MIN : -static_cast<std::int64_t>(mag));
          return true;
        }
      }
      // Too large for a 64-bit integer: kept as a double.
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(start, p_, d);
    if (ec == std::errc::result_out_of_range) {
      if (magnitude_exponent(int_start, p_) > 0) return fail("number out of range", start);
      d = negative ? -0.0 : 0.0;  // underflow reads as zero
    } else if (ec != std::errc() || ptr != p_ || !std::isfinite(d)) {
      return fail("number out of range", start);
    }
    out = Value(d);
    return true;
  }

  // Rough decimal exponent of the number spelled by [digits, end): > 0 when
  // its magnitude is at least 1. Only used to tell overflow from underflow.
  static long magnitude_exponent(const char* q, const char* end) {
    long lead = 0;  // digits before the point, leading zeros dropped
    long zeros_after_point = 0;
    bool seen_nonzero = false;
    while (q != end && digit(*q)) {
      if (*q != '0') seen_nonzero = true;
      if (seen_nonzero) ++lead;
      ++q;
    }
    if (q != end && *q == '.') {
      ++q;
      while (q != end && digit(*q)) {
        if (!seen_nonzero && *q == '0') ++zeros_after_point;
        else seen_nonzero = true;
        ++q;
      }
    }
    long exp = 0;
    if (q != end && (*q == 'e' || *q == 'E')) {
      ++q;
      bool neg = false;
      if (q != end && (*q == '+' || *q == '-')) neg = *q++ == '-';
      while (q != end && digit(*q)) {
        if (exp < 100000000) exp = exp * 10 + (*q - '0');
        ++q;
      }
      if (neg) exp = -exp;
    }
    return (lead > 0 ? lead : -zeros_after_point) + exp;
  }

  // Entries of the arrays and objects being parsed, innermost last.
  std::vector<Value> items_;
  std::vector<Member> members_;
  const char* begin_;
  const char* p_;
  const char* end_;
  std::string error_;
};

}  // namespace

Result<Value, std::string> parse(std::string_view text) { return Parser(text).run(); }

std::string position_suffix(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format(" at line {} column {}", line, offset - line_start);
}

}  // namespace platform::json
