/*
 * Writes JSON through nlohmann and reads it with a hand-written, single-pass Reader whose cursor
 * `pos_` is shared by the primitives, the field readers and the `detail` helpers. Each step peeks
 * at the next token, then consumes it, so a helper relies on the one before having stopped at the
 * right character. `location_` holds the path to the current value and `depth_` the nesting, both
 * kept by paired calls. Errors leave by throwing ReadFailure with finished text; the generic
 * parsers catch it and return nullopt.
 */
#include "common/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/text.hpp"

namespace common::json {

// ---------------------------------------------------------------------------------------------
// Writers

namespace {
// An indent of -1 gives a single line. The `replace` handler writes U+FFFD for invalid UTF-8,
// where nlohmann's default would throw in the middle of writing.
template <class J>
std::string dump_json(const J& value, int indent) {
  return value.dump(indent, ' ', false, J::error_handler_t::replace);
}
}  // namespace

std::string compact(const Value& value) { return dump_json(value, -1); }
std::string compact(const OrderedValue& value) { return dump_json(value, -1); }
std::string pretty(const Value& value) { return dump_json(value, 2); }
std::string pretty(const OrderedValue& value) { return dump_json(value, 2); }

namespace {

// Our reader validates syntax and depth with the same messages as records; nlohmann then
// builds the value from text known to be well-formed. With `whole_text`, anything but white
// space after the value is refused.
std::optional<Value> parse_checked(std::string_view text, std::string* error, bool whole_text) {
  Reader r(text);
  std::size_t end = 0;
  try {
    r.skip_value();
    // Taken before the trailing check, because `peek_token` moves the cursor over white space. For
    // `{} x` the value ends at 2; `parse_value` accepts it, while the whole-text check refuses the
    // `x` at column 4.
    end = r.position();
    if (whole_text && r.peek_token() != -1) {
      r.bump();  // the position names the offending character, 1-based
      r.syntax_error("trailing characters");
    }
  } catch (ReadFailure& failure) {
    if (error) *error = failure.error.message;
    return std::nullopt;
  }
  try {
    // Only the checked stretch is handed over, since nlohmann refuses anything after the value.
    // `error` is written on failure only; success leaves it as it was.
    return Value::parse(text.substr(0, end));
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

}  // namespace

std::optional<Value> parse_value(std::string_view text, std::string* error) {
  return parse_checked(text, error, false);
}

std::optional<Value> parse_single_value(std::string_view text, std::string* error) {
  return parse_checked(text, error, true);
}

// ---------------------------------------------------------------------------------------------
// Reader primitives

namespace {
constexpr int kMaxDepth = 128;

// The four characters JSON allows; `std::isspace` would also let vertical tabs and form feeds
// through.
bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Shortest text that reads back as the same double, marked as a float: 5 becomes "5.0", while
// "1e+20" already shows it. The `n` in the search set keeps "inf" and "nan" from getting a ".0".
std::string float_text(double f) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, ec == std::errc() ? end : buf);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// Moves past white space but leaves the token itself unread. The cast to unsigned char keeps a
// 0xFF byte distinct from the -1 that stands for the end of the text.
int Reader::peek_token() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

// Keys are joined by dots and indexes attach directly: "a", "[0]", "b" give "a[0].b".
std::string Reader::location() const {
  std::string out;
  for (const auto& seg : location_) {
    if (!out.empty() && seg.front() != '[') out += '.';
    out += seg;
  }
  return out;
}

// The column is the number of bytes consumed on the line, so callers step past an offending
// character first and the column then names it, 1-based: in `[1 2]` the `2` is consumed and
// reported as column 4. If the last consumed byte is a newline, the result is column 0 of the next
// line. Lines are counted only here, which costs the normal path nothing.
std::string Reader::position_suffix() const {
  if (source_ == Source::Value) return {};
  std::size_t line = 1, line_start = 0;
  const std::size_t end = std::min(pos_, text_.size());
  for (std::size_t i = 0; i < end; ++i)
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return " at line " + std::to_string(line) + " column " + std::to_string(end - line_start);
}

// Always throws, and callers depend on it: the -1 case in `skip_value` has no break and would
// otherwise run into the case for `null`.
void Reader::syntax_error(std::string_view message) {
  std::string text;
  const std::string loc = location();
  if (!loc.empty()) text = loc + ": ";
  text += message;
  text += position_suffix();
  throw ReadFailure{{ErrorKind::Syntax, std::move(text)}};
}

// For well-formed JSON that does not fit what is being read. `located` set to false leaves out the
// path but keeps the position.
void Reader::data_error(std::string_view message, bool located) {
  std::string text;
  const std::string loc = located ? location() : std::string();
  if (!loc.empty()) text = loc + ": ";
  text += message;
  text += position_suffix();
  throw ReadFailure{{ErrorKind::Data, std::move(text)}};
}

void Reader::push_key(std::string_view key) { location_.emplace_back(key); }
void Reader::push_index(std::size_t index) {
  location_.push_back("[" + std::to_string(index) + "]");
}
void Reader::pop_location() { location_.pop_back(); }

void Reader::enter() {
  // Counts before comparing, so a depth of 128 passes and 129 fails. This bounds the recursion of
  // `skip_value`, and so the stack that nested input can use.
  if (++depth_ > kMaxDepth) syntax_error("recursion limit exceeded");
}

// The caller has consumed the first letter, so `rest` is "ull" for null. What follows the word is
// not looked at; the next token read deals with it.
void Reader::expect_ident(std::string_view rest) {
  for (char want : rest) {
    if (pos_ >= text_.size()) syntax_error("EOF while parsing a value");
    if (text_[pos_] != want) {
      ++pos_;
      syntax_error("expected ident");
    }
    ++pos_;
  }
}

// The cursor must stand on the opening quote; on return it is just past the closing one. Plain
// runs are checked as UTF-8 and copied whole, and the loop turns over once per escape.
std::string Reader::parse_string() {
  ++pos_;  // opening quote
  std::string out;
  for (;;) {
    // Copy the plain run in one go.
    const std::size_t run_start = pos_;
    while (pos_ < text_.size()) {
      // Unsigned, because bytes from 0x80 up could otherwise be negative and pass for control
      // characters. Such bytes stay in the run: no byte of a multi-byte UTF-8 sequence equals a
      // quote, a backslash or a control character.
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    const std::string_view run = text_.substr(run_start, pos_ - run_start);
    // One pass finds the first bad byte; the position points just past it.
    if (const std::size_t valid = valid_utf8_prefix(run); valid != run.size()) {
      pos_ = run_start + valid + 1;
      syntax_error("invalid unicode code point");
    }
    out.append(run);
    if (pos_ >= text_.size()) syntax_error("EOF while parsing a string");
    const char c = text_[pos_++];
    if (c == '"') return out;
    if (c != '\\') syntax_error("control character (\\u0000-\\u001F) found while parsing a string");
    if (pos_ >= text_.size()) syntax_error("EOF while parsing a string");
    const char e = text_[pos_++];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto read_hex4 = [&]() -> unsigned {
          // With fewer than four characters left the error is reported at the end of the text, and
          // the loop below can index without checks.
          if (pos_ + 4 > text_.size()) {
            pos_ = text_.size();
            syntax_error("EOF while parsing a string");
          }
          unsigned v = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = hex_value(text_[pos_]);
            ++pos_;
            if (h < 0) syntax_error("invalid escape");
            v = v * 16 + static_cast<unsigned>(h);
          }
          return v;
        };
        unsigned cp = read_hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) syntax_error("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            if (pos_ < text_.size() && text_[pos_] == '\\') {
              pos_ += 1;
              syntax_error("unexpected end of hex escape");
            }
            syntax_error("lone leading surrogate in hex escape");
          }
          pos_ += 2;
          const unsigned low = read_hex4();
          if (low < 0xDC00 || low > 0xDFFF) syntax_error("lone leading surrogate in hex escape");
          // Each half carries ten bits above 0x10000: D83D and DE00 give 0x10000 + (0x3D << 10) +
          // 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      default:
        syntax_error("invalid escape");
    }
  }
}

// The cursor must stand on a minus sign or a digit, as the first character is read without a
// bounds check. The result is Negative, Unsigned or Float; a fraction or exponent makes it Float
// even when the value is whole, so `1e2` is no integer.
Reader::Number Reader::parse_number() {
  const std::size_t start = pos_;
  Number n{};
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  auto digit_at = [&](std::size_t p) {
    return p < text_.size() && text_[p] >= '0' && text_[p] <= '9';
  };
  if (!digit_at(pos_)) {
    if (pos_ < text_.size()) ++pos_;
    syntax_error("invalid number");
  }
  bool overflow = false;
  std::uint64_t value = 0;
  if (text_[pos_] == '0') {
    ++pos_;
    // A zero may only stand alone before the fraction or exponent, so `01` is refused.
    if (digit_at(pos_)) {
      ++pos_;
      syntax_error("invalid number");
    }
  } else {
    while (digit_at(pos_)) {
      const unsigned d = static_cast<unsigned>(text_[pos_] - '0');
      // Tests before multiplying, as unsigned arithmetic would wrap silently. After
      // 1844674407370955161 a last digit 5 still fits and gives the 64-bit maximum; a 6 sets
      // `overflow`, and the number becomes a float. The loop goes on only to consume the digits.
      if (value > (UINT64_MAX - d) / 10) overflow = true;
      if (!overflow) value = value * 10 + d;
      ++pos_;
    }
  }
  bool is_float = overflow;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (!digit_at(pos_)) {
      if (pos_ < text_.size()) ++pos_;
      syntax_error("invalid number");
    }
    while (digit_at(pos_)) ++pos_;
    is_float = true;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit_at(pos_)) {
      if (pos_ < text_.size()) ++pos_;
      syntax_error("invalid number");
    }
    while (digit_at(pos_)) ++pos_;
    is_float = true;
  }
  n.text = std::string(text_.substr(start, pos_ - start));
  if (!is_float && negative) {
    // "-0" and values below the 64-bit signed range are floats, as peers read them.
    if (value == 0 || value > static_cast<std::uint64_t>(INT64_MAX) + 1) {
      is_float = true;
    } else {
      n.kind = Number::Negative;
      // The magnitude 9223372036854775808 does not fit in int64_t, so the minimum is named
      // directly instead of being negated.
      n.i = value == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                               : -static_cast<std::int64_t>(value);
      return n;
    }
  }
  if (is_float) {
    n.kind = Number::Float;
    // Converts from `n.text`, since `strtod` needs a terminated string and the sign of "-0" must
    // survive. Too large a magnitude, such as `1e400`, comes back infinite and is refused.
    n.f = std::strtod(n.text.c_str(), nullptr);
    if (std::isinf(n.f)) syntax_error("number out of range");
    return n;
  }
  n.kind = Number::Unsigned;
  n.u = value;
  return n;
}

// Checks one value of any kind and leaves the cursor just past it, recursing into lists and
// objects. Nothing is kept, so repeated keys pass here.
void Reader::skip_value() {
  const int c = peek_token();
  switch (c) {
    case -1:
      syntax_error("EOF while parsing a value");
    case 'n':
      ++pos_;
      expect_ident("ull");
      return;
    case 't':
      ++pos_;
      expect_ident("rue");
      return;
    case 'f':
      ++pos_;
      expect_ident("alse");
      return;
    case '"':
      parse_string();
      return;
    case '[': {
      ++pos_;
      enter();
      bool first = true;
      for (;;) {
        const int p = peek_token();
        if (p == -1) syntax_error("EOF while parsing a list");
        if (p == ']') {
          if (!first) { /* handled below */
          }
          ++pos_;
          break;
        }
        if (!first) {
          if (p != ',') {
            ++pos_;
            syntax_error("expected `,` or `]`");
          }
          ++pos_;
          // Only a closing bracket is tested for here; if the text ends after the comma, the
          // nested `skip_value` reports the end of input.
          const int q = peek_token();
          if (q == ']') {
            ++pos_;
            syntax_error("trailing comma");
          }
        }
        skip_value();
        first = false;
      }
      leave();
      return;
    }
    case '{': {
      ++pos_;
      enter();
      bool first = true;
      while (detail::next_key(*this, first)) {
        first = false;
        detail::object_colon(*this);
        skip_value();
      }
      leave();
      return;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        parse_number();
        return;
      }
      ++pos_;
      syntax_error("expected value");
  }
}

// Never returns. A scalar is read in full so that the message can quote it, which means a
// malformed one ends as a syntax error instead. Lists and objects are only named and stay unread,
// so the position is that of the opening bracket.
void Reader::invalid_type(std::string_view expected) {
  const int c = peek_token();
  std::string found;
  switch (c) {
    case -1:
      syntax_error("EOF while parsing a value");
    case 'n':
      ++pos_;
      expect_ident("ull");
      found = "null";
      break;
    case 't':
      ++pos_;
      expect_ident("rue");
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      expect_ident("alse");
      found = "boolean `false`";
      break;
    case '"':
      found = "string " + debug_quoted(parse_string());
      break;
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        const Number n = parse_number();
        if (n.kind == Number::Unsigned)
          found = "integer `" + std::to_string(n.u) + "`";
        else if (n.kind == Number::Negative)
          found = "integer `" + std::to_string(n.i) + "`";
        else
          found = "floating point `" + float_text(n.f) + "`";
        break;
      }
      ++pos_;
      syntax_error("expected value");
  }
  data_error("invalid type: " + found + ", expected " + std::string(expected));
}

// ---------------------------------------------------------------------------------------------
// Field readers

void read_json_value(Reader& r, std::string& out) {
  if (r.peek_token() != '"') r.invalid_type("a string");
  out = r.parse_string();
}

// The first letter decides the kind, so `tru` is a syntax error rather than a wrong type. `out`
// changes only once the whole word has matched.
void read_json_value(Reader& r, bool& out) {
  const int c = r.peek_token();
  if (c == 't') {
    r.bump();
    r.expect_ident("rue");
    out = true;
  } else if (c == 'f') {
    r.bump();
    r.expect_ident("alse");
    out = false;
  } else {
    r.invalid_type("a boolean");
  }
}

void read_json_value(Reader& r, std::vector<std::string>& out) {
  if (r.peek_token() != '[') r.invalid_type("a sequence");
  r.bump();
  r.enter();
  out.clear();
  std::size_t index = 0;
  while (detail::next_element(r, index == 0)) {
    // Puts the index in the path of an item's error, such as "tags[1]: ...". The pop is needed
    // only on success: on failure the text has been built before the exception leaves.
    r.push_index(index);
    std::string item;
    read_json_value(r, item);
    out.push_back(std::move(item));
    r.pop_location();
    ++index;
  }
  r.leave();
}

// `word` names the expected type in the messages. A negative integer or one above `max` is an
// invalid value, a float an invalid type; `-0` is among the floats and is quoted as `-0.0`.
std::uint64_t read_unsigned(Reader& r, std::uint64_t max, std::string_view word) {
  const int c = r.peek_token();
  if (!(c == '-' || (c >= '0' && c <= '9'))) r.invalid_type(word);
  const Reader::Number n = r.parse_number();
  if (n.kind == Reader::Number::Negative)
    r.data_error("invalid value: integer `" + std::to_string(n.i) + "`, expected " +
                 std::string(word));
  if (n.kind == Reader::Number::Float)
    r.data_error("invalid type: floating point `" + float_text(n.f) + "`, expected " +
                 std::string(word));
  if (n.u > max)
    r.data_error("invalid value: integer `" + std::to_string(n.u) + "`, expected " +
                 std::string(word));
  return n.u;
}

void read_json_value(Reader& r, std::int32_t& out) {
  const int c = r.peek_token();
  if (!(c == '-' || (c >= '0' && c <= '9'))) r.invalid_type("i32");
  const Reader::Number n = r.parse_number();
  if (n.kind == Reader::Number::Float)
    r.data_error("invalid type: floating point `" + float_text(n.f) + "`, expected i32");
  // Each kind is compared in its own 64-bit field, so the casts below lose nothing: -2147483648
  // passes, 2147483648 does not.
  const bool fits =
      n.kind == Reader::Number::Negative
          ? n.i >= std::numeric_limits<std::int32_t>::min()
          : n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  if (!fits)
    r.data_error("invalid value: integer `" +
                 (n.kind == Reader::Number::Negative ? std::to_string(n.i) : std::to_string(n.u)) +
                 "`, expected i32");
  out = n.kind == Reader::Number::Negative ? static_cast<std::int32_t>(n.i)
                                           : static_cast<std::int32_t>(n.u);
}

// With the names `a` and `b`, finding `c` ends in "expected one of `a`, `b`".
void unknown_variant(Reader& r, std::string_view found, const std::string_view* names,
                     std::size_t count) {
  std::string message = "unknown variant `" + std::string(found) + "`, expected one of ";
  for (std::size_t i = 0; i < count; ++i)
    message += (i ? ", `" : "`") + std::string(names[i]) + "`";
  r.data_error(message);
}

namespace detail {

void record_invalid_type(Reader& r, std::string_view record_name) {
  r.invalid_type("struct " + std::string(record_name));
}

void missing_field(Reader& r, std::string_view name) {
  r.data_error("missing field `" + std::string(name) + "`", false);
}

void duplicate_field(Reader& r, std::string_view name) {
  r.data_error("duplicate field `" + std::string(name) + "`", false);
}

void invalid_length(Reader& r, std::size_t count, std::string_view record_name,
                    std::size_t fields) {
  r.data_error("invalid length " + std::to_string(count) + ", expected struct " +
                   std::string(record_name) + " with " + std::to_string(fields) +
                   (fields == 1 ? " element" : " elements"),
               false);
}

// Call after the opening brace is consumed, with `first` true until a member has been read.
// Returns the key with the cursor before the colon, which `object_colon` must take next, or
// nullopt once the closing brace is consumed.
std::optional<std::string> next_key(Reader& r, bool first) {
  int c = r.peek_token();
  if (!first) {
    if (c == '}') {
      r.bump();
      return std::nullopt;
    }
    if (c == -1) r.syntax_error("EOF while parsing an object");
    if (c != ',') {
      r.bump();
      r.syntax_error("expected `,` or `}`");
    }
    r.bump();
    c = r.peek_token();
    if (c == '}') {
      r.bump();
      r.syntax_error("trailing comma");
    }
    if (c == -1) r.syntax_error("EOF while parsing a value");
  } else {
    if (c == '}') {
      r.bump();
      return std::nullopt;
    }
    if (c == -1) r.syntax_error("EOF while parsing an object");
  }
  if (c != '"') {
    r.bump();
    r.syntax_error("key must be a string");
  }
  return r.parse_string();
}

void object_colon(Reader& r) {
  const int colon = r.peek_token();
  if (colon == -1) r.syntax_error("EOF while parsing an object");
  if (colon != ':') {
    r.bump();
    r.syntax_error("expected `:`");
  }
  r.bump();
}

// The list counterpart of `next_key`: true leaves the cursor before an element the caller must
// read, false means the closing bracket is consumed. After a comma the end of the text also gives
// true, and the element's reader reports it.
bool next_element(Reader& r, bool first) {
  int c = r.peek_token();
  if (c == -1) r.syntax_error("EOF while parsing a list");
  if (c == ']') {
    r.bump();
    return false;
  }
  if (first) return true;
  if (c != ',') {
    r.bump();
    r.syntax_error("expected `,` or `]`");
  }
  r.bump();
  c = r.peek_token();
  if (c == ']') {
    r.bump();
    r.syntax_error("trailing comma");
  }
  return true;
}

// Call once all `fields` elements of a record written as an array are read; only the closing
// bracket may follow.
void end_array_of_fields(Reader& r, std::size_t fields) {
  const int c = r.peek_token();
  if (c == ']') {
    r.bump();
    return;
  }
  if (c == -1) r.syntax_error("EOF while parsing a list");
  if (c == ',' && r.source() == Source::Value) {
    // A value is complete, so count what is left and report the whole length.
    std::size_t total = fields;
    // The comma is still unread, as `next_element` expects. With 2 fields and `[1,2,3,4]` two more
    // are skipped and the length reported is 4.
    while (next_element(r, false)) {
      r.skip_value();
      ++total;
    }
    r.data_error("invalid length " + std::to_string(total) + ", expected fewer elements in array",
                 false);
  }
  if (c == ',') {
    r.bump();
    if (r.peek_token() == ']') {
      r.bump();
      r.syntax_error("trailing comma");
    }
  }
  // The extra element is not consumed, so for `[1,2]` with one field the position is column 3, the
  // comma.
  r.syntax_error("trailing characters");
}

}  // namespace detail
}  // namespace common::json
