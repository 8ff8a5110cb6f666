/*
 * Feeds JSON text to the typed record reader and the untyped parser, and checks values, exact
 * error messages and written output. Small structs are tied to their JSON keys by trait
 * specializations, which `read_record` uses to fill a struct from an object or from an array in
 * field order. `failure` folds a bad read into one string with its kind, so that tables can
 * compare it. The last test also puts a time limit on long inputs.
 */
#include "common/json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "common/text.hpp"

using namespace common::json;

namespace {

struct SaveFile {
  std::string path;
  std::string content;
};
struct Create {
  std::string parent_dir;
  std::string name;
  bool is_dir = false;
};
// The optional members may be null or left out of the JSON; either way they stay empty.
struct Pack {
  std::string query;
  std::optional<std::uint64_t> budget_tokens;
  std::optional<bool> include_recent;
  std::optional<std::vector<std::string>> path_filters;
};
// The 16-bit member lets the tests check range errors: 70000 is a valid integer but does not fit
// u16.
struct Port {
  std::uint16_t port = 0;
};

}  // namespace

// The unnamed namespace is closed above because a specialization has to be declared in a namespace
// that encloses `common::json`. It must also come before the first read of the type.
template <>
struct common::json::RecordTraits<SaveFile> {
  // This name, not the C++ type's, appears in messages such as `expected struct SaveFileRequest`.
  static constexpr std::string_view name = "SaveFileRequest";
  // The order matters: in array form the first element goes to `path` and the second to `content`.
  // The number of entries gives the `with 2 elements` in length errors.
  static constexpr auto fields =
      std::make_tuple(field("path", &SaveFile::path), field("content", &SaveFile::content));
};
template <>
struct common::json::RecordTraits<Create> {
  static constexpr std::string_view name = "CreateRequest";
  static constexpr auto fields =
      std::make_tuple(field("parent_dir", &Create::parent_dir), field("name", &Create::name),
                      field("is_dir", &Create::is_dir));
};
template <>
struct common::json::RecordTraits<Pack> {
  static constexpr std::string_view name = "ContextPackBuildRequest";
  static constexpr auto fields = std::make_tuple(
      field("query", &Pack::query), field("budget_tokens", &Pack::budget_tokens),
      field("include_recent", &Pack::include_recent), field("path_filters", &Pack::path_filters));
};
template <>
struct common::json::RecordTraits<Port> {
  static constexpr std::string_view name = "Port";
  static constexpr auto fields = std::make_tuple(field("port", &Port::port));
};

// Success gives `read`, which matches no expected text, so input that is wrongly accepted fails
// its case.
template <class T>
std::string failure(std::string_view text) {
  auto r = read_record<T>(text);
  if (r) return "read";
  return (r.error().kind == ErrorKind::Syntax ? "syntax: " : "data: ") + r.error().message;
}

TEST(JsonRecord, ReadsObjectAndArrayForms) {
  // The unknown key `x` is skipped with its whole nested value, keys may come in any order, and
  // text after the closing brace is ignored.
  auto a = read_record<SaveFile>(R"({"x":[1,{"y":null}],"content":"c","path":"p"} trailing)");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->path, "p");
  EXPECT_EQ(a->content, "c");
  auto b = read_record<SaveFile>(R"(["p","c"])");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->content, "c");
  auto p = read_record<Pack>(R"({"query":"q","budget_tokens":null,"path_filters":["a","b"]})");
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->budget_tokens);
  EXPECT_EQ(p->path_filters->size(), 2u);
  auto esc = read_record<SaveFile>(R"({"path":"\u65e5\ud83d\ude00\n","content":""})");
  ASSERT_TRUE(esc);
  EXPECT_EQ(esc->path, "日😀\n");
}

TEST(JsonRecord, FailureTextsAndPositions) {
  struct Case {
    std::string got;
    std::string want;
  };
  // The column is the number of bytes consumed when the error is noticed. `{"path":"abcde"}` is 16
  // bytes long and the missing field is known only at the closing brace, hence column 16. A
  // repeated key is caught at its own closing quote, column 18, before its value is read. Errors
  // inside a field carry its path in front, with an index for list items, as in `path_filters[1]`.
  const Case cases[] = {
      {failure<SaveFile>(""), "syntax: EOF while parsing a value at line 1 column 0"},
      {failure<SaveFile>(R"({"path":"abcde"})"),
       "data: missing field `content` at line 1 column 16"},
      {failure<SaveFile>(R"({"path":null,"content":"x"})"),
       "data: path: invalid type: null, expected a string at line 1 column 12"},
      {failure<SaveFile>(R"(["abcde"])"),
       "data: invalid length 1, expected struct SaveFileRequest with 2 elements at line 1 column "
       "9"},
      {failure<SaveFile>(R"(["a","b","c"])"), "syntax: trailing characters"},
      {failure<SaveFile>(R"({"path":"a","path":"b","content":""})"),
       "data: duplicate field `path` at line 1 column 18"},
      {failure<SaveFile>("5"),
       "data: invalid type: integer `5`, expected struct SaveFileRequest at line 1 column 1"},
      {failure<Create>(R"({"parent_dir":"/","name":"n","is_dir":1})"),
       "data: is_dir: invalid type: integer `1`, expected a boolean at line 1 column 39"},
      {failure<Pack>(R"({"query":"q","budget_tokens":-1})"),
       "data: budget_tokens: invalid value: integer `-1`, expected u64 at line 1 column 31"},
      {failure<Pack>(R"({"query":"q","budget_tokens":5.0})"),
       "data: budget_tokens: invalid type: floating point `5.0`, expected u64 at line 1 column 32"},
      {failure<Pack>(R"({"query":"q","path_filters":["a",7]})"),
       "data: path_filters[1]: invalid type: integer `7`, expected a string at line 1 column 34"},
      {failure<SaveFile>("{\"path\":\"a\nb\",\"content\":\"\"}"),
       "syntax: path: control character (\\u0000-\\u001F) found while parsing a string"},
      {failure<Port>(R"({"port":70000})"),
       "data: port: invalid value: integer `70000`, expected u16 at line 1 column 13"},
      {failure<Port>(R"({"port":"8765"})"),
       "data: port: invalid type: string \"8765\", expected u16 at line 1 column 14"},
      {failure<SaveFile>(R"({"path":"a",})"), "syntax: trailing comma"},
      {failure<SaveFile>(R"({"path" "a"})"), "syntax: expected `:`"},
      {failure<SaveFile>(R"({"path":tru})"), "syntax: path: expected ident"},
      {failure<SaveFile>(R"({"path":"\x"})"), "syntax: path: invalid escape"},
      {failure<SaveFile>(R"({"path":"\ud800"})"),
       "syntax: path: lone leading surrogate in hex escape"},
      {failure<SaveFile>("{\"path\":\"\xFF\"}"), "syntax: path: invalid unicode code point"},
  };
  // Cases without a position check only the message; the position follows it.
  for (const auto& c : cases) {
    // Adding ` at line ` to the prefix keeps a message that goes on with other words from passing.
    if (c.want.find(" at line ") != std::string::npos)
      EXPECT_EQ(c.got, c.want);
    else
      EXPECT_TRUE(c.got.starts_with(c.want + " at line ")) << c.got;
  }
}

TEST(JsonRecord, ValueSourceLeavesOutPositionsAndCountsLongArrays) {
  // From text, a third element is a syntax error at once. In `Value` mode the array is counted to
  // its end, so the message can say 4, and the error is of the data kind.
  auto longer = read_record<SaveFile>(R"(["a","b","c",{"d":1}])", Source::Value);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().kind, ErrorKind::Data);
  EXPECT_EQ(longer.error().message, "invalid length 4, expected fewer elements in array");
  auto shorter = read_record<SaveFile>(R"(["a"])", Source::Value);
  EXPECT_EQ(shorter.error().message,
            "invalid length 1, expected struct SaveFileRequest with 2 elements");
  auto typed = read_record<Port>(R"({"port":-1})", Source::Value);
  EXPECT_EQ(typed.error().message, "port: invalid value: integer `-1`, expected u16");
  // A bare value has no field, so the message starts without a path.
  EXPECT_EQ(read_as<std::uint16_t>("70000", Source::Value).error().message,
            "invalid value: integer `70000`, expected u16");
}

TEST(JsonRecord, MapsTakeFreeKeysAndRefuseARepeatedOne) {
  using Ports = std::map<std::string, Port>;
  // The empty string is a key like the others, so three entries are expected.
  auto read = read_as<Ports>(R"({"b":{"port":2},"a":{"port":1},"":{"port":0}})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 3u);
  EXPECT_EQ(read->at("a").port, 1);
  EXPECT_EQ(read->at("").port, 0);
  EXPECT_TRUE(read_as<Ports>("{}")->empty());
  EXPECT_EQ(read_as<Ports>(R"({"a":{"port":1},"a":{"port":2}})").error().message,
            "duplicate field `a` at line 1 column 19");
  // The map key becomes the first part of the path, followed by the record's field: `a.port`.
  EXPECT_EQ(read_as<Ports>(R"({"a":{"port":"x"}})").error().message,
            "a.port: invalid type: string \"x\", expected u16 at line 1 column 16");
  // The wrong kind is noticed before the bracket is consumed, which gives column 0, whereas the
  // number `5` above is reported at column 1 after it was read.
  EXPECT_EQ(read_as<Ports>(R"([])").error().message,
            "invalid type: sequence, expected a map at line 1 column 0");
}

TEST(JsonRecord, NestingDepthIsCapped) {
  // The brackets are balanced and sit under an unknown key, so the depth alone can cause the
  // refusal: skipped values count towards the limit too.
  std::string deep =
      R"({"x":)" + std::string(200, '[') + std::string(200, ']') + R"(,"path":"a","content":"b"})";
  EXPECT_NE(failure<SaveFile>(deep).find("recursion limit exceeded"), std::string::npos);
  // With 100 levels the same shape must be read. The two inputs only bracket the limit and do not
  // pin its exact value.
  std::string fine =
      R"({"x":)" + std::string(100, '[') + std::string(100, ']') + R"(,"path":"a","content":"b"})";
  EXPECT_TRUE(read_record<SaveFile>(fine));
}

TEST(JsonWrite, OrderAndUnicode) {
  // `OrderedValue` writes keys in the order they were added, while `Value` below sorts them at
  // each level.
  OrderedValue rec;
  rec["zeta"] = 1;
  // The empty optional has no value, so the null branch is taken and the key is still written.
  rec["alpha"] = std::optional<int>().has_value() ? OrderedValue(1) : OrderedValue(nullptr);
  EXPECT_EQ(compact(rec), R"({"zeta":1,"alpha":null})");
  Value sorted;
  sorted["zeta"] = "日本";
  sorted["alpha"] = Value::object({{"b", 1}, {"a", 2}});
  EXPECT_EQ(compact(sorted), R"({"alpha":{"a":2,"b":1},"zeta":"日本"})");
  EXPECT_EQ(pretty(Value::object({{"a", 1}})), "{\n  \"a\": 1\n}");
}

TEST(JsonValue, ParseValueChecksSyntax) {
  std::string err;
  EXPECT_TRUE(parse_value(R"({"a":[1,2]})"));
  EXPECT_FALSE(parse_value(R"({"a":)", &err));
  EXPECT_EQ(err, "EOF while parsing a value at line 1 column 5");
  // These brackets are never closed, so getting the depth error instead of an end-of-input error
  // shows that the limit acts on the way down.
  EXPECT_FALSE(parse_value(std::string(300, '['), &err));
  EXPECT_NE(err.find("recursion limit exceeded"), std::string::npos);
}

// Long strings with one bad sequence at the very end: the reader must refuse them in one pass
// (a request body of the 2 MiB limit is read before anyone is authenticated) and point just
// past the first bad byte. The same strings without the bad end decode to what was written.
TEST(JsonRecord, LongStringsWithABadEndFailInLinearTime) {
  // The fixed seed gives the same strings on every run, so a failure can be repeated.
  std::mt19937 random(20240611);
  // Pieces a client may send, each with what it decodes to.
  const std::pair<std::string, std::string> pieces[] = {
      {"a", "a"},    {"Z", "Z"},     {"é", "é"},       {"語", "語"},           {"😀", "😀"},
      {"\\n", "\n"}, {"\\\"", "\""}, {"\\u00e9", "é"}, {"\\ud83d\\ude00", "😀"}};
  struct Ending {
    std::string bytes;
    const char* what;
  };
  const Ending endings[] = {{"\xFF", "stray byte"},
                            {"\xC3", "truncated pair"},
                            {"\xE3\x81", "truncated triple"},
                            {"\xED\xA0\x80", "encoded surrogate"},
                            {"\xC0\xAF", "overlong"}};
  const auto started = std::chrono::steady_clock::now();
  // The longest piece is 12 bytes, so `raw` overshoots its size by at most 11. With the 23-byte
  // head, up to 3 bad bytes and the 2 closing ones, the largest text still stays below 2 MiB.
  for (const std::size_t size :
       {std::size_t{200} << 10, std::size_t{700} << 10, (std::size_t{2} << 20) - 64}) {
    // In the mixed round about one draw in 64 picks from all the pieces; the others add `a` or
    // `Z`.
    for (const bool ascii_only : {true, false}) {
      std::string raw, decoded;
      while (raw.size() < size) {
        // Long plain runs between the other pieces: a run is what the reader checks at once.
        const auto& [text, value] = ascii_only || random() % 64
                                        ? pieces[random() % 2]
                                        : pieces[random() % std::size(pieces)];
        raw += text;
        decoded += value;
      }
      const std::string head = R"({"content":"c","path":")";
      auto good = read_record<SaveFile>(head + raw + "\"}");
      ASSERT_TRUE(good) << good.error().message;
      EXPECT_EQ(good->path, decoded);
      for (const auto& ending : endings) {
        SCOPED_TRACE(std::to_string(size) + (ascii_only ? " ascii, " : " mixed, ") + ending.what);
        const std::string text = head + raw + ending.bytes + "\"}";
        // Columns count bytes, not characters, so `raw.size()` is used even for mixed text. With a
        // 23-byte head and 5 bytes of `raw`, the first bad byte is at column 29, however many
        // bytes the ending has.
        const std::string column = std::to_string(head.size() + raw.size() + 1);
        EXPECT_EQ(failure<SaveFile>(text),
                  "syntax: path: invalid unicode code point at line 1 column " + column);
        // The untyped parser must stop at the same column, but it knows no fields and so gives no
        // `path:` in front.
        std::string error;
        EXPECT_FALSE(parse_value(text, &error));
        EXPECT_EQ(error, "invalid unicode code point at line 1 column " + column);
      }
    }
  }
  // One pass over these 20 MB takes well under a second; checking a growing prefix took minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}
