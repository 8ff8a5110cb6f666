// The strict streaming record reader. It refuses a key given twice, names a missing required
// field, skips unknown keys (without building their values), takes null for an optional field
// as absent, accepts the array of all fields in declared order, caps nesting at 128 levels, and
// words its failures the way peers already expect them, e.g.
//   "missing field `content` at line 1 column 16"
//   "path: invalid type: null, expected a string at line 1 column 12"
// Records declare their fields in common/record.hpp. The reader needs no JSON library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/record.hpp"

namespace common::json {

enum class ErrorKind { Syntax, Data };

struct ReadError {
  ErrorKind kind;
  std::string message;  // "[location: ]message at line L column C"
};

// Thrown inside the reader; `read_record` turns it into a ReadError.
struct ReadFailure {
  ReadError error;
};

// The streaming reader. Record readers use it through the read_json_value overloads below;
// a custom field type writes its own overload on top of these primitives.
// How a failure is reported. Stream: the text came off the wire and failures carry their
// position. Value: the text is one value already taken from a larger document (a command's
// argument), so positions mean nothing to the caller and are left out, and an array form with
// too many elements is a length failure ("expected fewer elements in array").
enum class Source { Stream, Value };

class Reader {
 public:
  explicit Reader(std::string_view text, Source source = Source::Stream)
      : text_(text), source_(source) {}
  Source source() const { return source_; }

  // Skips JSON white space and returns the next byte without consuming it (-1 at the end).
  int peek_token();
  // Consumes one byte.
  void bump() { ++pos_; }
  std::size_t position() const { return pos_; }

  // Reads a string token (the opening quote must be next). Escapes are decoded.
  std::string parse_string();
  // Reads `null`, `true` or `false` (the first letter is next).
  void expect_ident(std::string_view rest_after_first);
  // Skips one complete value of any kind (used for unknown keys).
  void skip_value();

  // A number token, classified the way the integer messages need it.
  struct Number {
    enum Kind { Unsigned, Negative, Float } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::string text;  // as written, for messages
  };
  Number parse_number();

  // Nesting guard: enter before reading the contents of an object or array.
  void enter();
  void leave() { --depth_; }

  // Location stack, for "a.b[2]: ..." prefixes.
  void push_key(std::string_view key);
  void push_index(std::size_t index);
  void pop_location();

  // Failure builders (they throw ReadFailure).
  [[noreturn]] void syntax_error(std::string_view message);
  [[noreturn]] void data_error(std::string_view message, bool located = true);
  // "invalid type: {found}, expected {what}" for the value that starts at the next token; the
  // value is consumed first so the position points past it, as peers expect.
  [[noreturn]] void invalid_type(std::string_view expected);

 private:
  std::string location() const;
  std::string position_suffix() const;

  std::string_view text_;
  Source source_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::vector<std::string> location_;
};

// Expectation words used by the integer messages.
template <class U>
constexpr std::string_view integer_word() {
  if constexpr (std::is_same_v<U, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<U, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<U, std::uint32_t>)
    return "u32";
  else
    return "u64";
}

void read_json_value(Reader& r, std::string& out);
void read_json_value(Reader& r, bool& out);
void read_json_value(Reader& r, std::vector<std::string>& out);
std::uint64_t read_unsigned(Reader& r, std::uint64_t max, std::string_view word);
// A 32-bit signed integer ("i32" in the messages).
void read_json_value(Reader& r, std::int32_t& out);

template <class U>
requires(std::is_unsigned_v<U> && !std::is_same_v<U, bool>) void read_json_value(Reader& r,
                                                                                 U& out) {
  out = static_cast<U>(read_unsigned(r, std::numeric_limits<U>::max(), integer_word<U>()));
}

template <class T>
void read_json_value(Reader& r, std::optional<T>& out) {
  if (r.peek_token() == 'n') {
    r.bump();
    r.expect_ident("ull");
    out.reset();
    return;
  }
  T value{};
  read_json_value(r, value);
  out = std::move(value);
}

template <Record T>
void read_json_value(Reader& r, T& out);

// "unknown variant `found`, expected one of `a`, `b`".
[[noreturn]] void unknown_variant(Reader& r, std::string_view found, const std::string_view* names,
                                  std::size_t count);

// An enumeration from one of the names it is written as.
template <NamedEnum E>
void read_json_value(Reader& r, E& out) {
  if (r.peek_token() != '"') r.invalid_type("variant identifier");
  const std::string found = r.parse_string();
  const auto& names = EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == found) {
      out = static_cast<E>(i);
      return;
    }
  unknown_variant(r, found, names.data(), names.size());
}

// An object whose keys are free text ("linux-x86_64": {...}); a key given twice is refused.
template <class T>
void read_json_value(Reader& r, std::map<std::string, T>& out);

namespace detail {

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(RecordTraits<T>::fields)>>;
}

[[noreturn]] void record_invalid_type(Reader& r, std::string_view record_name);
[[noreturn]] void missing_field(Reader& r, std::string_view name);
[[noreturn]] void duplicate_field(Reader& r, std::string_view name);
[[noreturn]] void invalid_length(Reader& r, std::size_t count, std::string_view record_name,
                                 std::size_t fields);
// Object form helpers: after '{' returns the next key or nullopt at '}' (consumed);
// `object_colon` then consumes the ':' before the key's value.
std::optional<std::string> next_key(Reader& r, bool first);
void object_colon(Reader& r);
// Array form helpers: true when another element follows (consumes the separator).
bool next_element(Reader& r, bool first);
void end_array_of_fields(Reader& r, std::size_t fields);

}  // namespace detail

template <Record T>
void read_json_value(Reader& r, T& out) {
  constexpr auto& fields = RecordTraits<T>::fields;
  constexpr std::size_t n = detail::field_count<T>();
  const std::string_view record_name = RecordTraits<T>::name;
  const int c = r.peek_token();
  if (c == '{') {
    r.bump();
    r.enter();
    bool seen[n > 0 ? n : 1] = {};
    bool first = true;
    while (auto key = detail::next_key(r, first)) {
      first = false;
      bool matched = false;
      std::size_t index = 0;
      std::apply(
          [&](const auto&... f) {
            (
                [&] {
                  if (!matched && f.name == *key) {
                    matched = true;
                    if (seen[index]) detail::duplicate_field(r, f.name);
                    seen[index] = true;
                    detail::object_colon(r);
                    r.push_key(f.name);
                    read_json_value(r, out.*(f.member));
                    r.pop_location();
                  }
                  ++index;
                }(),
                ...);
          },
          fields);
      if (!matched) {
        detail::object_colon(r);
        r.skip_value();
      }
    }
    r.leave();
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                if (!seen[index] && !is_optional<M>::value) detail::missing_field(r, f.name);
                ++index;
              }(),
              ...);
        },
        fields);
    return;
  }
  if (c == '[') {
    r.bump();
    r.enter();
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (!detail::next_element(r, index == 0))
                  detail::invalid_length(r, index, record_name, n);
                r.push_index(index);
                read_json_value(r, out.*(f.member));
                r.pop_location();
                ++index;
              }(),
              ...);
        },
        fields);
    detail::end_array_of_fields(r, n);
    r.leave();
    return;
  }
  detail::record_invalid_type(r, record_name);
}

template <class T>
void read_json_value(Reader& r, std::map<std::string, T>& out) {
  if (r.peek_token() != '{') r.invalid_type("a map");
  r.bump();
  r.enter();
  bool first = true;
  while (auto key = detail::next_key(r, first)) {
    first = false;
    if (out.contains(*key)) detail::duplicate_field(r, *key);
    detail::object_colon(r);
    r.push_key(*key);
    read_json_value(r, out[*key]);
    r.pop_location();
  }
  r.leave();
}

// Reads any field type (a text, a count, a record...) from one JSON value held in `text`.
template <class T>
std::expected<T, ReadError> read_as(std::string_view text, Source source = Source::Stream) {
  Reader r(text, source);
  T out{};
  try {
    read_json_value(r, out);
  } catch (ReadFailure& failure) {
    return std::unexpected(std::move(failure.error));
  }
  return out;
}

// Reads one record from the start of `text`; text after the first complete value is ignored.
template <Record T>
std::expected<T, ReadError> read_record(std::string_view text, Source source = Source::Stream) {
  return read_as<T>(text, source);
}

}  // namespace common::json
