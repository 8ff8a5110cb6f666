/*
 * Runs the readers that turn query strings, JSON bodies and URL remainders into typed values, with
 * no server in between. A reader gives back either the value or a Refusal with an HTTP status and
 * a message, and the tests pin down both the accepted spellings and the refusal texts. A JSON body
 * gets 400 for failures classed as syntax and 422 for well-formed JSON of the wrong shape.
 */
#include <gtest/gtest.h>

#include "remote/request_records.hpp"

namespace {

using namespace remote;

// Flattens both outcomes into one string so that a table row can hold either: a limit of 7 gives
// "ok:7", no limit "ok:none", a refusal its status, a space and its message.
std::string refusal_of(std::expected<V1AuditQuery, Refusal> r) {
  return r ? "ok:" + (r->limit ? std::to_string(*r->limit) : std::string("none"))
           : std::to_string(r.error().status) + " " + r.error().message;
}

TEST(QueryReader, IntegerValues) {
  const std::string prefix = "400 Failed to deserialize query string: ";
  // The limit spans the full unsigned 64-bit range: 2^64 - 1 is read, 2^64 is too large. A raw "+"
  // decodes to a space and is refused, while "%2B7" decodes to "+7", whose sign is accepted. Keys
  // match by case, so "Limit" is just an unknown key.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"limit=", prefix + "cannot parse integer from empty string"},
      {"limit=-5", prefix + "invalid digit found in string"},
      {"limit=18446744073709551616", prefix + "number too large to fit in target type"},
      {"limit=18446744073709551615", "ok:18446744073709551615"},
      {"limit=007", "ok:7"},
      {"limit=%2B7", "ok:7"},
      {"limit=+7", prefix + "invalid digit found in string"},
      {"limit=%2B", prefix + "invalid digit found in string"},
      {"limit=1%200", prefix + "invalid digit found in string"},
      {"", "ok:none"},
      {"&&", "ok:none"},
      {"Limit=3", "ok:none"},
      {"limit=1&limit=2", prefix + "duplicate field `limit`"},
      // The first bad pair ends the reading.
      {"limit=x&limit=1", prefix + "invalid digit found in string"},
  };
  for (const auto& [query, expected] : cases)
    EXPECT_EQ(refusal_of(read_query<V1AuditQuery>(query)), expected) << query;
}

TEST(QueryReader, TextsKeysAndMissingFields) {
  // The repeated x is no error: duplicates are refused for fields of the record, not for unknown
  // keys.
  auto file = read_query<FileQuery>("path=/a&x=1&x=2");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path, "/a");
  EXPECT_EQ(read_query<FileQuery>("path=a+b%20c")->path, "a b c");
  EXPECT_EQ(read_query<FileQuery>("path")->path, "");
  // A byte that is not UTF-8 becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(read_query<FileQuery>("path=%FF")->path, "\xEF\xBF\xBD");
  EXPECT_EQ(read_query<FileQuery>("path=100%")->path, "100%");
  EXPECT_EQ(read_query<FileQuery>("").error().message,
            "Failed to deserialize query string: missing field `path`");
  EXPECT_FALSE(read_query<PathQuery>("Path=/x")->path.has_value());
  EXPECT_EQ(read_query<PathQuery>("path=")->path, std::optional<std::string>(""));
  // A bad value is reported before a missing required key.
  EXPECT_EQ(read_query<SearchQuery>("limit=x").error().message,
            "Failed to deserialize query string: invalid digit found in string");
  EXPECT_EQ(read_query<SearchQuery>("query=a&query=b").error().message,
            "Failed to deserialize query string: duplicate field `query`");
}

TEST(JsonBodyReader, ContentTypes) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"Application/JSON", true},
      {"application/vnd.example+json", true},
      {"application/vnd.example+JSON; q=1", true},
      {"text/json", false},
      {"application/jsonx", false},
      {"application/", false},
      {"json", false},
      {"", false},
      {"application/json\x01", false},
      {"application/json\xc3\xa9", false},
  };
  for (const auto& [value, ok] : cases) {
    // The check takes a pointer, so null can stand for a request without the header.
    const std::string v = value;
    EXPECT_EQ(is_json_content_type(&v), ok) << value;
  }
  EXPECT_FALSE(is_json_content_type(nullptr));
}

TEST(JsonBodyReader, ClassifiesSyntaxAndDataFailures) {
  const std::string data = "Failed to deserialize the JSON body into the target type: ";
  const std::string syntax = "Failed to parse the request body as JSON: ";
  auto text = [](auto r) {
    return r ? std::string("ok") : std::to_string(r.error().status) + " " + r.error().message;
  };
  // Column 16 is the closing brace, where the reader learns that content will not come.
  EXPECT_EQ(text(read_json_body<SaveFileRequest>(R"({"path":"abcde"})")),
            "422 " + data + "missing field `content` at line 1 column 16");
  EXPECT_EQ(text(read_json_body<SaveFileRequest>(R"({"path":null,"content":"x"})")),
            "422 " + data + "path: invalid type: null, expected a string at line 1 column 12");
  EXPECT_EQ(text(read_json_body<SaveFileRequest>(R"(["abcde"])")),
            "422 " + data +
                "invalid length 1, expected struct SaveFileRequest with 2 elements at line 1 "
                "column 9");
  EXPECT_EQ(text(read_json_body<SaveFileRequest>(R"(["a","b"])")), "ok");
  // A surplus element counts as a syntax failure (400), whereas a missing one, as above, is a data
  // failure (422).
  EXPECT_TRUE(text(read_json_body<SaveFileRequest>(R"(["a","b","c"])"))
                  .starts_with("400 " + syntax + "trailing characters at line 1 column"));
  EXPECT_EQ(text(read_json_body<SaveFileRequest>(R"({"path":"a","content":"b"} trailing)")), "ok");
  EXPECT_EQ(text(read_json_body<SaveFileRequest>("")),
            "400 " + syntax + "EOF while parsing a value at line 1 column 0");
  EXPECT_TRUE(text(read_json_body<CreateRequest>(R"({"parent_dir":"/","name":"n","is_dir":1})"))
                  .starts_with("422 " + data +
                               "is_dir: invalid type: integer `1`, expected a boolean at line 1"));
  EXPECT_EQ(
      text(read_json_body<DeleteRequest>("[]")),
      "422 " + data +
          "invalid length 0, expected struct DeleteRequest with 1 element at line 1 column 2");
}

TEST(UrlRemainder, DecodesPercentEscapesOnly) {
  EXPECT_EQ(read_url_remainder("notes%2Fa.md").value(), "notes/a.md");
  // Unlike in a query string, "+" stays a plus here.
  EXPECT_EQ(read_url_remainder("a+b%20c").value(), "a+b c");
  EXPECT_EQ(read_url_remainder("%E6%97%A5.md").value(), "\xE6\x97\xA5.md");
  auto bad = read_url_remainder("%FF");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), (Refusal{400, "Invalid URL: Invalid UTF-8 in `path`"}));
}

}  // namespace
