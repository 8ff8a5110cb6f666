// The bilingual routes: the Japanese view read and saved back, with the pass-through engine and
// with a local Ollama stand-in; refusals; the event; no key or query string in any output.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "fixture.hpp"
#include "support/fake_ollama.hpp"

namespace fileapi_testing {
namespace {

using common::json::Value;
using testing_support::FakeOllama;
using testing_support::kEnglishAnswer;
using testing_support::kJapaneseAnswer;
using testing_support::read_all;

// Two blocks, a heading and a paragraph. The read test spells the same text again in its expected
// JSON, so the two must change together.
const char* kEnglish = "# Lanterns\n\nThe keeper lights the lamp.\n";

TEST_F(FileApiTest, BilingualReadWithThePassThroughEngine) {
  base.write("w/en.md", kEnglish);
  server.start(p(ws));
  // The detour through docs/.. resolves to the same file. The reply must give the path back as the
  // caller wrote it, not in resolved form.
  const std::string spelled = p(ws / "docs" / ".." / "en.md");
  Reply r = server.get("/api/file/bilingual?path=" + encode(spelled) + "&engine=");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.content_type, "application/json");
  // Without an engine the English blocks come back as they are; "content" comes first.
  const std::string head = R"({"content":"# Lanterns\n\nThe keeper lights the lamp.)";
  // Compared as raw text, because a parsed object would not show which key came first.
  EXPECT_EQ(r.body.substr(0, head.size()), head);
  EXPECT_TRUE(r.body.ends_with(R"(","path":")" + spelled + R"("})")) << r.body;

  struct Case {
    std::string target;
    // Without a value no Authorization header is sent. The first case uses this to show that a
    // malformed query is answered with 400 before the token is looked at.
    std::optional<std::string> token;
    int status;
    std::string body;
  };
  // Opening a FIFO for reading normally blocks until a writer appears. A route that simply opened
  // it would hang until curl gives up after 60 seconds, so the type has to be noticed first.
  ASSERT_EQ(::mkfifo(p(ws / "pipe.md").c_str(), 0600), 0);
  const Case cases[] = {
      {"/api/file/bilingual?engine=", std::nullopt, 400,
       "Failed to deserialize query string: missing field `path`"},
      {"/api/file/bilingual?engine=&path=" + encode(p(ws / "docs")), kToken, 500,
       "Is a directory (os error 21)"},
      {"/api/file/bilingual?engine=&path=" + encode(p(w2 / "secret.md")), kToken, 403,
       "Access denied: outside workspace"},
      {"/api/file/bilingual?engine=&path=en.md", kToken, 403, "Access denied: outside workspace"},
      {"/api/file/bilingual?engine=&path=" + encode(p(ws / "pipe.md")), kToken, 500,
       "Path is not a regular file"},
      {"/api/file/bilingual?engine=&path=" + encode(p(ws / "bad.md")), kToken, 500,
       "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Reply got = server.send("GET", c.target, std::nullopt, c.token);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.body);
  }
}

TEST_F(FileApiTest, BilingualSaveWithThePassThroughEngine) {
  // Has to exist before the save, since it collects the events that the route sends to the window.
  InstalledApp installed;
  server.start(p(ws));
  const std::string japanese = "# 灯台\n\n守り人が灯りをともす。\n";
  const std::string path = p(ws / "docs" / "new.md");
  Reply r = server.post("/api/file/bilingual",
                        Value{{"path", path}, {"content", japanese}, {"engine", "mock"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"status":"saved"})");
  // "mock" names no engine: the Japanese blocks are written as they are.
  EXPECT_NE(read_all(path).find("守り人が灯りをともす。"), std::string::npos) << read_all(path);
  auto events = installed.app.events();
  // Asserted so that events[0] below is not read from an empty list.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "file-changed-externally");
  EXPECT_EQ(events[0].payload, Value(path));

  // Failures send no event.
  struct Case {
    // Raw text instead of a JSON value, so that a case can send a body that does not parse.
    std::string body;
    std::optional<std::string> token;
    int status;
    std::string text;
  };
  // The columns count characters of the body: {"path":"x.md" is 14 long, hence column 14. In the
  // next case 9 characters stand before the path and 2 after it, so a path of 20 characters gives
  // column 31. Both cases carry no token, which shows that the body is parsed before the token is
  // checked; only the last case, with a complete body, gets as far as the 401.
  const Case cases[] = {
      {R"({"path":")" + p(ws / "docs") + R"(","content":"x","engine":""})", kToken, 500,
       "Is a directory (os error 21)"},
      {R"({"path":")" + p(w2 / "x.md") + R"(","content":"x","engine":""})", kToken, 403,
       "Access denied: outside workspace"},
      {R"({"path":")" + p(ws / "no" / "x.md") + R"(","content":"x"})", kToken, 403,
       "Access denied: outside workspace"},
      {R"({"path":"x.md")", std::nullopt, 400,
       "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 14"},
      {R"({"path":")" + p(ws / "a.md") + R"("})", std::nullopt, 422,
       "Failed to deserialize the JSON body into the target type: missing field `content` at line "
       "1 column " +
           std::to_string(p(ws / "a.md").size() + 11)},
      {R"({"path":")" + p(ws / "a.md") + R"(","content":"x"})", "wrong", 401,
       "Invalid bearer token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Reply got = server.send("POST", "/api/file/bilingual", c.body, c.token);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.text);
  }
  // The one event is still that of the successful save, so none of the refused requests added
  // another.
  EXPECT_EQ(installed.app.events().size(), 1u);
  EXPECT_FALSE(fs::exists(w2 / "x.md"));
  EXPECT_FALSE(fs::exists(ws / "a.md"));
}

// The on-device engine, the default, cannot run on this system (no swiftc): a save that needs
// it fails with the engine's text, writes nothing and tells the window nothing.
TEST_F(FileApiTest, BilingualSaveThatCannotTranslateWritesNothing) {
  const std::string english = "# Lanterns-n\n\nThe keeper lights the lamp.\n";
  base.write("w/en.md", english);
  // The helper's private folder goes under this test's folder.
  const char* tmpdir = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer from getenv. The optional keeps an
  // unset variable apart from an empty one, so that it can be unset again afterwards. The server
  // runs in this process and therefore sees the changed value.
  const std::optional<std::string> old_tmpdir =
      tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
  ::setenv("TMPDIR", p(base.path()).c_str(), 1);
  InstalledApp installed;
  server.start(p(ws));
  // Keeps the route's trace out of the test output; the captured text is dropped.
  testing::internal::CaptureStdout();
  Reply r = server.post(
      "/api/file/bilingual",
      Value{{"path", p(ws / "en.md")}, {"content", "# Lanterns-n\n\n灯台守が灯りをともす。\n"}});
  testing::internal::GetCapturedStdout();
  if (old_tmpdir)
    ::setenv("TMPDIR", old_tmpdir->c_str(), 1);
  else
    ::unsetenv("TMPDIR");

  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body,
            "Block [1] could not be translated into English: Failed to run swiftc compiler: No "
            "such file or directory (os error 2)");
  // The whole file is compared: a block that cannot be translated must stop the save before
  // anything is written, not leave a partly updated document.
  EXPECT_EQ(read_all(ws / "en.md"), english);
  EXPECT_TRUE(installed.app.events().empty());
}

TEST_F(FileApiTest, BilingualRoundTripThroughOllamaPrintsNoKey) {
  FakeOllama ollama;
  // The port is fixed, so an Ollama already running on the machine would take it. Skipping leaves
  // the test at once, before the server starts or any output is captured.
  if (!ollama.listening()) GTEST_SKIP() << "port 11434 is taken on this machine";
  base.write("w/en.md", "# Harbour\n\nShips come in at dawn.\n");
  server.start(p(ws));
  // Sent twice, in the query string of the read and in the JSON body of the save, so both ways in
  // are covered by the searches below.
  const std::string key = "sk-very-secret-4242";

  // Capturing starts before the first request and ends before the first ASSERT. A failed ASSERT
  // returns from the test, and doing so in between would leave both streams captured.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Reply read = server.get("/api/file/bilingual?path=" + encode(p(ws / "en.md")) +
                          "&engine=ollama&api_key=" + key);
  // A failed read gives an empty view here instead of a parse error; the failure is reported by
  // the status check after the capture has ended.
  const std::string japanese_view =
      read.status == 200 ? read.json()["content"].get<std::string>() : "";
  // A new paragraph in the view goes through the engine into English; the rest comes back from
  // what the read remembered.
  Reply saved = server.post("/api/file/bilingual",
                            Value{{"path", p(ws / "en.md")},
                                  {"content", japanese_view + "\n\n新しい段落を足しました。\n"},
                                  {"engine", "ollama"},
                                  {"api_key", key}});
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_NE(japanese_view.find(kJapaneseAnswer), std::string::npos) << japanese_view;
  ASSERT_EQ(saved.status, 200) << saved.body;
  const std::string english = read_all(ws / "en.md");
  // The untouched paragraph must return in its original wording, not as the engine's answer, while
  // the added one must appear as that answer.
  EXPECT_NE(english.find("Ships come in at dawn."), std::string::npos) << english;
  EXPECT_NE(english.find(kEnglishAnswer), std::string::npos) << english;
  EXPECT_FALSE(ollama.requests().empty());

  // The trace names the path; neither the key nor the query string is ever printed.
  EXPECT_NE(out.find("[Velmora Debug] read_bilingual_file path: " + p(ws / "en.md")),
            std::string::npos)
      << out;
  // The parameter names are searched for as well, so a printed query string is caught even if the
  // key in it were masked.
  for (const std::string& secret : {key, std::string("api_key"), std::string("engine=")}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(err.find(secret), std::string::npos) << secret;
  }
  // The key must not be passed on to the local Ollama either.
  for (const auto& request : ollama.requests()) EXPECT_EQ(request.find(key), std::string::npos);
}

}  // namespace
}  // namespace fileapi_testing
