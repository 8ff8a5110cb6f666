/*
 * Checks the TypeScript declarations generated from C++ argument and reply types: the text each
 * type gets, when a field may be left out, the order of events and records, and the refusal of two
 * records sharing a name. Sample records are described by RecordTraits specialisations that pair
 * page names with member pointers. From these, `bridge_type` and `command_signature` build
 * descriptions, `typescript_declarations` turns them into one text or an error, and the tests look
 * for exact fragments of it, spaces and line breaks included.
 */
#include "desktop/bridge_typescript.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/file_entry.hpp"
#include "common/json.hpp"
#include "desktop/command_table.hpp"
#include "document_kernel/patch.hpp"

using namespace desktop;
using common::json::field;

namespace {

// A record the page may send and receive, holding another.
struct Inner {
  std::optional<std::string> note;
};

// One required field, one optional and one nested record, so a single declaration shows how each
// is written and whether the rule for optional fields reaches the inner record.
struct Outer {
  std::string id;
  std::optional<std::uint64_t> limit;
  Inner inner;
};

// Another record under Outer's name.
struct Impostor {
  bool flag = false;
};

}  // namespace

// The specialisation has to stand outside the unnamed namespace, in a scope that encloses
// `common::json`, and before the first use that would instantiate the template for this type.
template <>
struct common::json::RecordTraits<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::make_tuple(field("note", &Inner::note));
};

template <>
struct common::json::RecordTraits<Outer> {
  static constexpr std::string_view name = "Outer";
  static constexpr auto fields = std::make_tuple(
      field("id", &Outer::id), field("limit", &Outer::limit), field("inner", &Outer::inner));
};

template <>
struct common::json::RecordTraits<Impostor> {
  // The clash comes from this string, not from the C++ type name, which differs.
  static constexpr std::string_view name = "Outer";
  static constexpr auto fields = std::make_tuple(field("flag", &Impostor::flag));
};

namespace {

// Arguments carry their own `fields` member in place of a RecordTraits entry, and are written
// inline in the command's line. The page's key is the one given to `field`, so `base_dir` is sent
// as `baseDir`.
struct SendArgs {
  Outer request;
  std::optional<std::string> base_dir;
  static constexpr auto fields =
      std::make_tuple(field("request", &SendArgs::request), field("baseDir", &SendArgs::base_dir));
};

// A failure is recorded without ending the test, and the empty text returned makes the caller's
// searches fail too. `error()` is read only on failure, as gtest evaluates the streamed part only
// then.
std::string declarations(std::vector<BridgeCommand> commands, std::vector<PageEvent> events = {}) {
  auto text = typescript_declarations({std::move(commands), std::move(events)});
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

// Declares one command `x` and cuts out what follows `result: `. The line `  x: { args:
// Record<string, never>; result: string };` yields `string`. If the head is not found, the whole
// text comes back, so the failed comparison shows it.
std::string answered_as(BridgeType result) {
  const std::string text = declarations({{"x", {bridge_type<NoArgs>(), std::move(result)}}});
  const std::string head = "  x: { args: Record<string, never>; result: ";
  const auto at = text.find(head);
  if (at == std::string::npos) return text;
  const auto begin = at + head.size();
  return text.substr(begin, text.find(" };\n", begin) - begin);
}

TEST(BridgeTypescript, EachKindOfValueHasItsType) {
  using common::json::Value;
  using document_kernel::patch::PatchOperation;
  // A union inside an array needs parentheses, because `[]` binds tighter than `|` in TypeScript:
  // `string | null[]` would mean a string or an array of nulls. The reverse nesting, `string[] |
  // null`, needs none.
  const struct {
    BridgeType type;
    std::string text;
  } cases[] = {
      {bridge_type<std::string>(), "string"},
      {bridge_type<std::uint64_t>(), "number"},
      {bridge_type<std::int32_t>(), "number"},
      {bridge_type<bool>(), "boolean"},
      {bridge_type<void>(), "null"},
      {bridge_type<Value>(), "unknown"},
      {bridge_type<std::optional<std::string>>(), "string | null"},
      {bridge_type<std::vector<std::optional<std::string>>>(), "(string | null)[]"},
      {bridge_type<std::optional<std::vector<std::string>>>(), "string[] | null"},
      {bridge_type<std::vector<PatchOperation>>(),
       R"(("create" | "update" | "delete" | "rename")[])"},
      {bridge_type<std::map<std::string, std::uint32_t>>(), "Record<string, number>"},
      {bridge_type<std::vector<common::FileEntry>>(), "FileEntry[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(answered_as(c.type), c.text) << c.text;
}

TEST(BridgeTypescript, ArgumentsNameTheirKeysAndMayLeaveOptionalOnesOut) {
  const std::string text = declarations({
      {"send", command_signature<SendArgs, void>()},
      {"plugin:opener|open_url", command_signature<NoArgs, void>()},
  });
  EXPECT_NE(
      text.find("  send: { args: { request: Outer; baseDir?: string | null }; result: null };\n"),
      std::string::npos)
      << text;
  // A name with `:` and `|` is not a TypeScript identifier, so it has to be quoted as a key, while
  // `send` stands bare.
  EXPECT_NE(
      text.find("  \"plugin:opener|open_url\": { args: Record<string, never>; result: null };\n"),
      std::string::npos)
      << text;
}

// The native reader takes a missing optional field as absent, so a record the page only sends
// may leave it out; one the native side writes always holds it, and so do the records inside.
TEST(BridgeTypescript, OnlyARecordThePageSendsAloneMayLeaveOptionalFieldsOut) {
  // With `send` alone, Outer occurs only among arguments, so `limit` gets the `?` and the required
  // `id` does not.
  const std::string sent = declarations({{"send", command_signature<SendArgs, void>()}});
  EXPECT_NE(sent.find("export interface Outer {\n"
                      "  id: string;\n"
                      "  limit?: number | null;\n"
                      "  inner: Inner;\n"
                      "}\n"),
            std::string::npos)
      << sent;
  EXPECT_NE(sent.find("export interface Inner {\n  note?: string | null;\n}\n"), std::string::npos)
      << sent;

  // Sent by one command, answered by another, in either order: written in full once.
  for (bool answer_first : {false, true}) {
    std::vector<BridgeCommand> commands = {{"send", command_signature<SendArgs, void>()},
                                           {"get", command_signature<NoArgs, Outer>()}};
    // The swap shows that the stricter form wins whichever command is met first: one reply holding
    // Outer removes the `?` from it and from Inner.
    if (answer_first) std::swap(commands[0], commands[1]);
    const std::string both = declarations(commands);
    EXPECT_NE(both.find("  limit: number | null;\n"), std::string::npos) << both;
    EXPECT_NE(both.find("export interface Inner {\n  note: string | null;\n}\n"), std::string::npos)
        << both;
    // Equal first and last positions rule out a second declaration.
    EXPECT_EQ(both.find("export interface Outer"), both.rfind("export interface Outer")) << both;
  }
}

TEST(BridgeTypescript, EventsCarryTheirPayloadsAndRecordsComeInNameOrder) {
  const std::string text = declarations(
      {{"get", command_signature<NoArgs, Outer>()}},
      {{"open-file-event", bridge_type<std::string>()}, {"menu-save-file", bridge_type<void>()}});
  // Inner comes first by name, although it is reached only through Outer.
  EXPECT_LT(text.find("export interface Inner"), text.find("export interface Outer"));
  // Events, unlike records, keep the order they were given in: by name, `menu-save-file` would
  // come first. An event without a payload carries null.
  EXPECT_NE(text.find("export interface Events {\n"
                      "  \"open-file-event\": string;\n"
                      "  \"menu-save-file\": null;\n"
                      "}\n"),
            std::string::npos)
      << text;
}

TEST(BridgeTypescript, TwoDifferentRecordsOfOneNameAreRefused) {
  // Called directly, because the `declarations` helper would count the expected error as a test
  // failure.
  auto text = typescript_declarations({{{"get", command_signature<NoArgs, Outer>()},
                                        {"other", command_signature<NoArgs, Impostor>()}},
                                       {}});
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "two different records are named Outer");
}

}  // namespace
