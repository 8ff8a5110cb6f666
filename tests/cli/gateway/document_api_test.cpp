// The document API under /api/v1/ as a client of `velmora serve` sees it: every route over
// HTTP/1.1 and HTTP/2, the answers' JSON shapes, the audit entries each route leaves, and the
// refusals that come before the token check.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/velmora_process.hpp"
#include "common/json.hpp"
#include "gateway_harness.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using common::json::OrderedValue;
using common::json::Value;
using gateway_testing::Gateway;
using gateway_testing::Protocol;
using gateway_testing::Reply;
using testing_support::TempDir;

// Most tests run their whole body once per protocol against one gateway and one workspace,
// HTTP/1.1 first. The second pass meets what the first left behind, so a body must either restore
// its state or use names of its own.
constexpr Protocol kProtocols[] = {Protocol::Http1, Protocol::Http2};
// Mixed case is needed: one refused token is this one in capitals, which would be equal if the
// letters were all capitals already. The text must also be unusual enough not to turn up in
// console output by chance, as TearDown searches for it.
const std::string kToken = "gw-test-token-7Qx";
const std::string kJson = "application/json";
const std::string kText = "text/plain; charset=utf-8";

// Lists the member names in the order they were written, which is why it parses into OrderedValue.
// Exceptions are switched off, so a body that is not JSON, or not an object, gives an empty list
// and a readable mismatch instead of a throw.
std::vector<std::string> keys_of(const std::string& body) {
  std::vector<std::string> keys;
  const auto v = OrderedValue::parse(body, nullptr, false);
  if (!v.is_object()) return keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The same for a value already parsed, used for the elements of an answer's list. The caller must
// have parsed with OrderedValue for the order to mean anything.
std::vector<std::string> keys_of(const OrderedValue& v) {
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  return keys;
}

const std::vector<std::string> kDocumentKeys = {"path", "relative_path", "content", "modified",
                                                "size"};
// One shape shared by the entries of a tree listing and the items of the recent list.
const std::vector<std::string> kEntryKeys = {"name", "path", "is_dir", "modified", "size"};
const std::vector<std::string> kAuditKeys = {"time", "actor",   "action",
                                             "path", "granted", "detail"};

// Each test gets its own folder and its own gateway process, so index, proposals and audit log
// start empty. Tests rely on that when they expect an index state of "missing" or an exact number
// of audit entries.
class DocumentApi : public ::testing::Test {
 protected:
  // Five documents are visible: readme.md, a.md, b.md, c.txt and the accented one. Two of them
  // mention "quokka". The image, the hidden folder and outside.md are there to be left out or
  // refused. The counts in the search and recent tests follow from this set.
  void SetUp() override {
    dir_.write("ws/readme.md", "# Readme\n\nWelcome to the quokka workspace.\n");
    dir_.write("ws/notes/a.md", "# Alpha\n\nThe quokka note about gateways.\n");
    dir_.write("ws/notes/b.md", "# Beta\n\nNothing to see.\n");
    dir_.write("ws/notes/image.png", "not a document");
    dir_.write("ws/notes/sub/c.txt", "plain text\n");
    dir_.write("ws/my notes/hello wörld.md", "# Hello\n\nSpaced and accented.\n");
    dir_.write("ws/.hidden/secret.md", "# Secret\n");
    dir_.write("outside.md", "# Outside\n");
    ws_ = (dir_ / "ws").string();
    auto g = Gateway::start({"--workspace", ws_, "--token", kToken});
    // If the gateway does not start, googletest skips the test body but still calls TearDown,
    // which is why gateway_ is an optional that TearDown checks.
    ASSERT_TRUE(g.has_value());
    gateway_.emplace(std::move(*g));
  }

  void TearDown() override {
    if (!gateway_) return;
    // The stop comes before the two streams are searched, so the check takes in what the gateway
    // printed over its whole run, for the refused requests as well as the granted ones.
    gateway_->stop();
    // The token never reaches the console.
    EXPECT_EQ(gateway_->out().find(kToken), std::string::npos) << gateway_->out();
    EXPECT_EQ(gateway_->err().find(kToken), std::string::npos) << gateway_->err();
  }

  // Sends the right token unless told otherwise. Passing std::nullopt sends none, which the tests
  // use to show that an input refusal comes before the token check.
  Reply get(Protocol p, const std::string& target,
            const std::optional<std::string>& token = kToken) {
    return gateway_->request(p, "GET", target, token);
  }
  // Takes a body in every call; a test that needs a POST without one calls gateway_->request
  // itself and passes std::nullopt.
  Reply post(Protocol p, const std::string& target, const std::string& body,
             const std::optional<std::string>& token = kToken) {
    return gateway_->request(p, "POST", target, token, body);
  }

  // The newest audit entries, newest first (reading them writes none).
  Value audit(std::size_t limit = 100) {
    // Goes over HTTP/1.1 whichever protocol is under test, so checks on the log do not depend on
    // the protocol being tested.
    const Reply r = get(Protocol::Http1, "/api/v1/audit?limit=" + std::to_string(limit));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }
  // Reads the newest entry only, so call it directly after the request to be checked: another
  // audited request in between would take its place.
  Value newest_audit() {
    const Value a = audit(1);
    return a.empty() ? Value() : a[0];
  }
  // Counts at most 1000 entries. Comparing the count before and after shows an added entry only
  // while the log is shorter than that, which holds for the few requests a test makes.
  std::size_t audit_count() { return audit(1000).size(); }

  // Gives the absolute path as answers and audit entries write it; nothing needs to exist there,
  // so it also serves for files still to be created.
  std::string full(const std::string& rel) const { return (dir_ / "ws" / rel).string(); }

  // Members are destroyed in reverse order, so the gateway goes before the folder it serves. Keep
  // dir_ first.
  TempDir dir_;
  std::string ws_;
  std::optional<Gateway> gateway_;
};

// Path and detail are JSON values, not strings, so that a caller can pass nullptr for an entry
// whose field must be null, which differs from an empty string.
void expect_entry(const Value& e, const std::string& actor, const std::string& action,
                  const Value& path, bool granted, const Value& detail) {
  EXPECT_EQ(e["actor"], actor) << e.dump();
  EXPECT_EQ(e["action"], action) << e.dump();
  EXPECT_EQ(e["path"], path) << e.dump();
  EXPECT_EQ(e["granted"], granted) << e.dump();
  EXPECT_EQ(e["detail"], detail) << e.dump();
  // The time cannot be known beforehand, so only its type is checked; the order of times has its
  // own check in the audit test.
  EXPECT_TRUE(e["time"].is_number_unsigned()) << e.dump();
}

TEST_F(DocumentApi, StatusAnswersTheKernelStatusAndIsAudited) {
  for (Protocol p : kProtocols) {
    SCOPED_TRACE(gateway_testing::protocol_name(p));
    const Reply r = get(p, "/api/v1/status");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.content_type, kJson);
    EXPECT_EQ(keys_of(r.body),
              (std::vector<std::string>{"workspace", "allow_all_files", "index_state",
                                        "indexed_files", "stale_files", "last_scan_time"}));
    const Value v = r.json();
    EXPECT_EQ(v["workspace"], ws_);
    // The index state is still "missing" in the HTTP/2 pass too, as neither the status request nor
    // reading the audit log makes an index.
    EXPECT_EQ(v["allow_all_files"], false);
    // Status never scans.
    EXPECT_EQ(v["index_state"], "missing");
    EXPECT_TRUE(v["last_scan_time"].is_null());
    expect_entry(newest_audit(), "remote", "v1.status", nullptr, true, nullptr);
  }
}

// Status answers as repeated requests come, the later ones while nothing was written since:
// each scan shows in the next answer, whether the server made it (a search) or another process.
TEST_F(DocumentApi, StatusCountsFollowEveryScanWhoeverMadeIt) {
  // The search word does not matter here: the search is made for the scan that comes with it,
  // inside the server process.
  auto server_scans = [&] {
    EXPECT_EQ(get(Protocol::Http1, "/api/v1/search?q=quokka").status, 200);
  };
  // A separate `velmora` process works on the same workspace, so the server has to notice a scan
  // it did not make itself.
  auto another_process_scans = [&] {
    EXPECT_EQ(cli_testing::run_velmora({"search", "quokka", "--workspace", ws_}).status, 0);
  };
  // Asks three times over alternating protocols and returns each pair of indexed and stale counts.
  // No scan lies between the three, so all must give the same numbers.
  auto counts = [&] {
    std::vector<std::pair<Value, Value>> seen;
    for (Protocol p : {Protocol::Http1, Protocol::Http2, Protocol::Http1}) {
      const Value v = get(p, "/api/v1/status").json();
      EXPECT_EQ(v["index_state"], "ready") << v.dump();
      seen.emplace_back(v["indexed_files"], v["stale_files"]);
    }
    return seen;
  };
  // Without this first scan the state would be "missing" and counts() would fail on "ready". The
  // count it leaves is read as a baseline, so the steps state only differences from it.
  server_scans();
  const auto first = counts()[0];
  const std::int64_t files = first.first.get<std::int64_t>();
  EXPECT_EQ(first.second, 0);
  struct Step {
    const char* what;
    std::function<void()> edit, scan;
    std::int64_t files_then, stale_then;
  };
  // The steps build on each other and their numbers are totals against the baseline, not changes.
  // Adding a folder with one document raises the count by two, from +1 to +3. Rewriting added.md
  // changes nothing. Each deletion then takes one from the indexed files and adds one to the stale
  // ones, ending at +1 and 2.
  const Step steps[] = {
      {"added, scanned by another process", [&] { dir_.write("ws/added.md", "# Added\n"); },
       another_process_scans, files + 1, 0},
      {"folder added, scanned by the server", [&] { dir_.write("ws/more/m.md", "# More\n"); },
       server_scans, files + 3, 0},
      {"changed, scanned by another process",
       [&] { dir_.write("ws/added.md", "# Added\n\nnow about a quokka\n"); }, another_process_scans,
       files + 3, 0},
      {"deleted, scanned by another process", [&] { fs::remove(full("added.md")); },
       another_process_scans, files + 2, 1},
      {"deleted, scanned by the server", [&] { fs::remove(full("notes/b.md")); }, server_scans,
       files + 1, 2},
  };
  for (const Step& step : steps) {
    // The edit must come before the scan, since the counts are expected to show the disk as the
    // scan found it.
    step.edit();
    step.scan();
    for (const auto& [indexed, stale] : counts()) {
      EXPECT_EQ(indexed, step.files_then) << step.what;
      EXPECT_EQ(stale, step.stale_then) << step.what;
    }
  }
}

TEST_F(DocumentApi, TreeListsOneFolder) {
  for (Protocol p : kProtocols) {
    SCOPED_TRACE(gateway_testing::protocol_name(p));
    // No path means the workspace itself. It reports no parent although the folder above exists on
    // disk, as that one lies outside the workspace.
    const Reply root = get(p, "/api/v1/tree");
    ASSERT_EQ(root.status, 200) << root.body;
    EXPECT_EQ(root.content_type, kJson);
    EXPECT_EQ(keys_of(root.body),
              (std::vector<std::string>{"current_path", "current_name", "entries", "has_parent",
                                        "parent_path"}));
    const Value v = root.json();
    EXPECT_EQ(v["current_path"], ws_);
    EXPECT_EQ(v["has_parent"], false);
    EXPECT_TRUE(v["parent_path"].is_null());
    std::vector<std::string> names;
    for (const auto& e : v["entries"]) names.push_back(e["name"]);
    // Folders first, hidden names left out.
    EXPECT_EQ(names, (std::vector<std::string>{"my notes", "notes", "readme.md"}));
    EXPECT_EQ(keys_of(OrderedValue::parse(root.body)["entries"][0]), kEntryKeys);
    expect_entry(newest_audit(), "remote", "v1.tree", ws_, true, nullptr);

    // An empty or blank path is the root, exactly as no path.
    for (const char* target : {"/api/v1/tree?path=", "/api/v1/tree?path=%20%20"}) {
      // Whole bodies are compared, so a blank path must give the same entries in the same order,
      // not merely succeed.
      const Reply same = get(p, target);
      EXPECT_EQ(same.status, 200);
      EXPECT_EQ(same.body, root.body) << target;
    }

    const Reply notes = get(p, "/api/v1/tree?path=notes");
    ASSERT_EQ(notes.status, 200) << notes.body;
    const Value n = notes.json();
    names.clear();
    for (const auto& e : n["entries"]) names.push_back(e["name"]);
    // The folder "sub" comes before "a.md" although it sorts after it by name, which shows that
    // folders are grouped first.
    EXPECT_EQ(names, (std::vector<std::string>{"sub", "a.md", "b.md"}));  // no image.png
    EXPECT_EQ(n["parent_path"], ws_);
    EXPECT_EQ(n["has_parent"], true);
    expect_entry(newest_audit(), "remote", "v1.tree", full("notes"), true, nullptr);

    // Failures answer the kernel's text and leave no audit entry.
    const std::size_t before = audit_count();
    const Reply file = get(p, "/api/v1/tree?path=notes/a.md");
    EXPECT_EQ(file.status, 400);
    EXPECT_EQ(file.content_type, kText);
    EXPECT_EQ(file.body, "Path is not a directory");
    // This target is the temporary folder itself, the parent of the workspace, given as an
    // absolute path. It exists and is a folder, so only the workspace boundary can refuse it.
    const Reply out = get(p, "/api/v1/tree?path=" + (dir_ / "").string());
    EXPECT_EQ(out.status, 400);
    EXPECT_EQ(out.body, "Access denied: outside workspace");
    const Reply hidden = get(p, "/api/v1/tree?path=.hidden");
    EXPECT_EQ(hidden.status, 400);
    EXPECT_EQ(hidden.body, "Access denied: excluded path");
    // Four refused or failed requests would show here, since a successful tree request adds one
    // entry each.
    EXPECT_EQ(audit_count(), before);
  }
}

TEST_F(DocumentApi, DocsByQueryAndByPathAreTheSame) {
  for (Protocol p : kProtocols) {
    SCOPED_TRACE(gateway_testing::protocol_name(p));
    const Reply by_query = get(p, "/api/v1/docs?path=notes/a.md");
    ASSERT_EQ(by_query.status, 200) << by_query.body;
    EXPECT_EQ(by_query.content_type, kJson);
    EXPECT_EQ(keys_of(by_query.body), kDocumentKeys);
    const Value v = by_query.json();
    EXPECT_EQ(v["path"], full("notes/a.md"));
    EXPECT_EQ(v["relative_path"], "notes/a.md");
    EXPECT_EQ(v["content"], "# Alpha\n\nThe quokka note about gateways.\n");
    // Counted in bytes: 7 for the heading, 2 line feeds, 31 for the sentence and 1 last line feed
    // make 41.
    EXPECT_EQ(v["size"], 41);
    expect_entry(newest_audit(), "remote", "v1.docs.fetch", full("notes/a.md"), true, nullptr);

    // The slash may be written plainly or escaped, and hex digits may be in either case; `%2E` is
    // the dot. All three spellings must decode to one path, in the answer and in the audit entry
    // alike.
    for (const char* target :
         {"/api/v1/docs/notes/a.md", "/api/v1/docs/notes%2Fa.md", "/api/v1/docs/notes%2fa%2Emd"}) {
      const Reply by_path = get(p, target);
      EXPECT_EQ(by_path.status, 200) << target;
      EXPECT_EQ(by_path.body, by_query.body) << target;
      expect_entry(newest_audit(), "remote", "v1.docs.fetch", full("notes/a.md"), true, nullptr);
    }
  }
}

TEST_F(DocumentApi, PercentEncodedWildcardPath) {
  for (Protocol p : kProtocols) {
    SCOPED_TRACE(gateway_testing::protocol_name(p));
    // A space, a non-ASCII letter (two UTF-8 bytes) and a "+" that stays a "+".
    const Reply r = get(p, "/api/v1/docs/my%20notes/hello%20w%C3%B6rld.md");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["relative_path"], "my notes/hello wörld.md");
    EXPECT_EQ(r.json()["content"], "# Hello\n\nSpaced and accented.\n");
    // In a query a "+" means a space, so "my+notes" finds the folder "my notes". In the path part,
    // tested next, it stays a plus sign and names a folder that does not exist.
    const Reply q = get(p, "/api/v1/docs?path=my+notes%2Fhello%20w%C3%B6rld.md");
    EXPECT_EQ(q.body, r.body);
    const Reply plus = get(p, "/api/v1/docs/my+notes/hello%20w%C3%B6rld.md");
    EXPECT_EQ(plus.status, 400);
    // A find result of 0 means that the body starts with this text; what follows it is left open.
    EXPECT_EQ(plus.body.find("No such file or directory"), 0u) << plus.body;

    // Bytes that are not UTF-8 are refused before the token is looked at.
    const std::size_t before = audit_count();
    // `%FF` decodes to a byte that cannot occur in UTF-8. The request carries no token, so a 400
    // in place of a 401 proves the order of the two checks.
    const Reply bad = get(p, "/api/v1/docs/%FF", std::nullopt);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.content_type, kText);
    EXPECT_EQ(bad.body, "Invalid URL: Invalid UTF-8 in `path`");
    EXPECT_EQ(audit_count(), before);
  }
}

TEST_F(DocumentApi, DocsFailures) {
  for (Protocol p : kProtocols) {
    SCOPED_TRACE(gateway_testing::protocol_name(p));
    const std::size_t before = audit_count();
    // An empty or blank path is refused here, while the tree route takes it for the root. The
    // outside file is tried by a relative path, by an absolute path and with an escaped slash, so
    // that no spelling gets past the workspace boundary.
    const struct {
      std::string target;
      std::string body;
    } cases[] = {
        {"/api/v1/docs?path=", "Path is not a Markdown or text document"},
        {"/api/v1/docs?path=%20", "Path is not a Markdown or text document"},
        {"/api/v1/docs?path=notes", "Path is not a Markdown or text document"},
        {"/api/v1/docs?path=notes/image.png", "Path is not a Markdown or text document"},
        {"/api/v1/docs?path=../outside.md", "Access denied: outside workspace"},
        {"/api/v1/docs?path=" + (dir_ / "outside.md").string(), "Access denied: outside workspace"},
        {"/api/v1/docs/..%2Foutside.md", "Access denied: outside workspace"},
        {"/api/v1/docs/.hidden/secret.md", "Access denied: excluded path"},
        {"/api/v1/docs?path=notes/missing.md", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
      const Reply r = get(p, c.target);
      EXPECT_EQ(r.status, 400) << c.target;
      EXPECT_EQ(r.content_type, kText) << c.target;
      EXPECT_EQ(r.body, c.body) << c.target;
    }
    // Every case was sent with the right token, so the requests did reach the kernel; only
    // successful fetches are expected to leave an entry.
    EXPECT_EQ(audit_count(), before);  // kernel failures write nothing

    // The query is read before the token: a missing path is the framework's 400, not 401.
    const Reply no_path = get(p, "/api/v1/docs", std::nullopt);
    EXPECT_EQ(no_path.status, 400);
    EXPECT_EQ(no_path.body, "Failed to deserialize query string: missing field `path`");
    // With a slash but nothing after it, the wildcard has no path to match, so no route answers
    // and the status is 404, not the 400 for a missing field.
    EXPECT_EQ(get(p, "/api/v1/docs/").status, 404);
    EXPECT_EQ(audit_count(), before);
  }
}

TEST_F(DocumentApi, SearchScansOnceAndCountsResults) {
  for (Protocol p : kProtocols) {
    SCOPED_TRACE(gateway_testing::protocol_name(p));
    // The first search scans the never-indexed workspace inside the request.
    const Reply r = get(p, "/api/v1/search?q=quokka");
    // Only the HTTP/1.1 pass meets a workspace without an index; by the HTTP/2 pass it is there,
    // and the answers must be the same.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.content_type, kJson);
    const auto results = OrderedValue::parse(r.body);
    ASSERT_TRUE(results.is_array());
    ASSERT_EQ(results.size(), 2u) << r.body;
    EXPECT_EQ(keys_of(results[0]),
              (std::vector<std::string>{"path", "name", "display_path", "heading_path",
                                        "line_start", "line_end", "preview", "score_reason"}));
    std::vector<std::string> paths;
    for (const auto& hit : results) paths.push_back(hit["path"]);
    // Sorted because the test fixes which documents match, not how they are ranked.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"notes/a.md", "readme.md"}));
    expect_entry(newest_audit(), "remote", "v1.search", nullptr, true, "2 result(s)");

    // mode is accepted and ignored.
    EXPECT_EQ(get(p, "/api/v1/search?q=quokka&mode=anything").body, r.body);
    // A limit of 0 is raised to 1. Two documents match, so the single result shows the limit at
    // work, and the audit detail counts the results returned, not the matches.
    EXPECT_EQ(get(p, "/api/v1/search?q=quokka&limit=0").json().size(), 1u);
    expect_entry(newest_audit(), "remote", "v1.search", nullptr, true, "1 result(s)");

    const Reply none = get(p, "/api/v1/search?q=zzzznothing");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, "[]");
    // A search without results is still a granted request and is recorded, unlike one that is
    // refused for its input.
    expect_entry(newest_audit(), "remote", "v1.search", nullptr, true, "0 result(s)");

    const Reply status = get(p, "/api/v1/status");
    EXPECT_EQ(status.json()["index_state"], "ready");

    // Input refusals come first.
    const std::size_t before = audit_count();
    const Reply no_q = get(p, "/api/v1/search", std::nullopt);
    EXPECT_EQ(no_q.status, 400);
    EXPECT_EQ(no_q.body, "Failed to deserialize query string: missing field `q`");
    // Here the token is right and the limit is wrong. A limit that is not a number is refused over
    // HTTP, while the command line falls back to its default.
    const Reply bad_limit = get(p, "/api/v1/search?q=a&limit=x");
    EXPECT_EQ(bad_limit.status, 400);
    EXPECT_EQ(bad_limit.body, "Failed to deserialize query string: invalid digit found in string");
    EXPECT_EQ(audit_count(), before);
  }
}

TEST_F(DocumentApi, ContextPack) {
  for (Protocol p : kProtocols) {
    SCOPED_TRACE(gateway_testing::protocol_name(p));
    const Reply plain = post(p, "/api/v1/context-pack", R"({"query":"quokka"})");
    ASSERT_EQ(plain.status, 200) << plain.body;
    EXPECT_EQ(plain.content_type, kJson);
    EXPECT_EQ(keys_of(plain.body),
              (std::vector<std::string>{"query", "budget_tokens", "items", "markdown"}));
    const Value v = plain.json();
    EXPECT_EQ(v["query"], "quokka");
    // The budget when the request names none, the same 1200 that the command line uses.
    EXPECT_EQ(v["budget_tokens"], 1200);
    EXPECT_TRUE(v["markdown"].is_null());
    ASSERT_FALSE(v["items"].empty());
    EXPECT_EQ(keys_of(OrderedValue::parse(plain.body)["items"][0]),
              (std::vector<std::string>{"path", "heading_path", "line_start", "line_end",
                                        "modified_time", "score_reason", "text"}));
    expect_entry(newest_audit(), "remote", "v1.context_pack", nullptr, true,
                 std::to_string(v["items"].size()) + " item(s)");

    // Four things in one request: the format in mixed case, a budget below the lower bound (5
    // becomes 64), a limit of one item, and an unknown member, which is ignored and not refused.
    const Reply md = post(p, "/api/v1/context-pack",
                          R"({"query":"quokka","format":"MarkDown","budget_tokens":5,)"
                          R"("limit":1,"unknown":{"x":[1,2]}})");
    ASSERT_EQ(md.status, 200) << md.body;
    const Value m = md.json();
    EXPECT_EQ(m["budget_tokens"], 64);
    EXPECT_LE(m["items"].size(), 1u);
    ASSERT_TRUE(m["markdown"].is_string());
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(m["markdown"].get<std::string>().rfind("# Context Pack", 0), 0u);

    const std::size_t before = audit_count();
    // Well-formed JSON with a value that does not fit gives 422, and it does so without a token,
    // so the body is read before the token is checked.
    const Reply bad = post(p, "/api/v1/context-pack", R"({"limit":-1,"query":"x"})", std::nullopt);
    EXPECT_EQ(bad.status, 422);
    EXPECT_EQ(bad.body.rfind("Failed to deserialize the JSON body into the target type: limit: "
                             "invalid value: integer `-1`",
                             0),
              0u)
        << bad.body;
    // With no body given, the request is refused for its content type even though the token is
    // right.
    const Reply no_type =
        gateway_->request(p, "POST", "/api/v1/context-pack", kToken, std::nullopt);
    EXPECT_EQ(no_type.status, 415);
    EXPECT_EQ(audit_count(), before);
  }
}

TEST_F(DocumentApi, RecentListsTheServedWorkspace) {
  // These 14 and the five documents from SetUp make 19. That is more than the default of 12, so
  // the default cuts the list, and a limit of 1000 returns all 19.
  for (int i = 0; i < 14; ++i) dir_.write("ws/many/n" + std::to_string(i) + ".md", "x\n");
  for (Protocol p : kProtocols) {
    SCOPED_TRACE(gateway_testing::protocol_name(p));
    // root_dir is accepted and ignored.
    const Reply r = get(p, "/api/v1/recent?root_dir=/tmp");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.content_type, kJson);
    const auto list = OrderedValue::parse(r.body);
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(keys_of(list[0]), kEntryKeys);
    // The ignored root_dir must not widen the list: each path has to lie below the served
    // workspace. The added slash keeps a sibling folder whose name merely begins the same from
    // matching.
    for (const auto& e : list)
      EXPECT_EQ(e["path"].get<std::string>().rfind(ws_ + "/", 0), 0u) << e.dump();
    expect_entry(newest_audit(), "remote", "v1.recent", nullptr, true, "12 item(s)");

    EXPECT_EQ(get(p, "/api/v1/recent?limit=3").json().size(), 3u);
    expect_entry(newest_audit(), "remote", "v1.recent", nullptr, true, "3 item(s)");
    EXPECT_EQ(get(p, "/api/v1/recent?limit=1000").json().size(), 19u);
  }
}

TEST_F(DocumentApi, ProposeThenApprove) {
  for (Protocol p : kProtocols) {
    SCOPED_TRACE(gateway_testing::protocol_name(p));
    // The file name takes one character of the protocol's name, and that character must differ
    // between the two protocols. Otherwise the second pass would propose to create a file that the
    // first pass has already made.
    const std::string name = std::string("new-") + gateway_testing::protocol_name(p)[5] + ".md";
    const std::string body = R"({"operation":"create","path":"notes/)" + name +
                             R"(","content":"# New\n","reason":"why not"})";
    // The 202 says that the change is stored and waits; the file is written only by the approve
    // request further down.
    const Reply first = post(p, "/api/v1/patches", body);
    ASSERT_EQ(first.status, 202) << first.body;
    EXPECT_EQ(first.content_type, kJson);
    EXPECT_EQ(keys_of(first.body),
              (std::vector<std::string>{"id", "operation", "path", "new_path", "reason", "status",
                                        "created_at", "summary", "preview"}));
    const Value a = first.json();
    EXPECT_EQ(a["operation"], "create");
    EXPECT_EQ(a["path"], full("notes/" + name));
    EXPECT_TRUE(a["new_path"].is_null());
    EXPECT_EQ(a["reason"], "why not");
    EXPECT_EQ(a["status"], "pending_approval");
    EXPECT_EQ(a["summary"], "Create notes/" + name);
    // The text before is null, not empty, because there is no file yet.
    EXPECT_EQ(a["preview"], Value::parse(R"({"after":"# New\n","before":null})"));
    EXPECT_FALSE(fs::exists(full("notes/" + name)));  // nothing changes before approval
    expect_entry(newest_audit(), "agent", "patch.propose", full("notes/" + name), true,
                 "Create notes/" + name);

    // The same body on POST /api/v1/docs: the same handler, the next sequence number.
    const Reply second = post(p, "/api/v1/docs", body);
    ASSERT_EQ(second.status, 202) << second.body;
    const std::string id1 = a["id"], id2 = second.json()["id"];
    EXPECT_NE(id1, id2);
    // Takes the digits after the last hyphen of the id, so an id ending in "-41" gives 41. The two
    // proposals are made back to back, so their numbers must be neighbours.
    const auto seq = [](const std::string& id) {
      return std::stoull(id.substr(id.rfind('-') + 1));
    };
    EXPECT_EQ(seq(id2), seq(id1) + 1);

    const Reply applied =
        post(p, "/api/v1/approve", R"({"patch_id":")" + id1 + R"(","approve":true})");
    ASSERT_EQ(applied.status, 200) << applied.body;
    EXPECT_EQ(applied.content_type, kJson);
    EXPECT_EQ(keys_of(applied.body),
              (std::vector<std::string>{"id", "status", "path", "new_path"}));
    EXPECT_EQ(applied.json(),
              Value::parse(R"({"id":")" + id1 + R"(","status":"applied","path":)" +
                           Value(full("notes/" + name)).dump() + R"(,"new_path":null})"));
    EXPECT_TRUE(fs::exists(full("notes/" + name)));
    // The audit log names "agent" as the actor of a proposal and "human" as the actor of a
    // decision, although both requests carried the same token. The detail here is the proposal's
    // id, which ties the two entries together.
    expect_entry(newest_audit(), "human", "patch.apply", full("notes/" + name), true, id1);

    // The second proposal of the same create now meets the file.
    const Reply exists =
        post(p, "/api/v1/approve", R"({"patch_id":")" + id2 + R"(","approve":true})");
    // Both proposals were accepted while the file was absent. Whether the target exists is checked
    // again when a proposal is applied, so the later one fails here and leaves the first one's
    // file alone.
    EXPECT_EQ(exists.status, 400);
    EXPECT_EQ(exists.content_type, kText);
    EXPECT_EQ(exists.body, "Create target already exists");
    const Reply again =
        post(p, "/api/v1/approve", R"({"patch_id":")" + id1 + R"(","approve":true})");
    // An applied proposal is no longer pending, so approving it twice cannot apply it twice.
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body, "Patch proposal not found");
  }
}

TEST_F(DocumentApi, ProposeThenReject) {
  for (Protocol p : kProtocols) {
    SCOPED_TRACE(gateway_testing::protocol_name(p));
    // The reason is left out here, which shows that it is optional.
    const Reply proposed =
        post(p, "/api/v1/patches",
             R"({"operation":"update","path":"notes/b.md","content":"changed\n"})");
    ASSERT_EQ(proposed.status, 202) << proposed.body;
    const Value v = proposed.json();
    EXPECT_EQ(v["preview"]["before"], "# Beta\n\nNothing to see.\n");
    EXPECT_EQ(v["preview"]["after"], "changed\n");
    const std::string id = v["id"];

    const Reply rejected =
        post(p, "/api/v1/approve", R"({"patch_id":")" + id + R"(","approve":false})");
    ASSERT_EQ(rejected.status, 200) << rejected.body;
    EXPECT_EQ(rejected.json()["status"], "rejected");
    // A rejection counts as not granted, though the request itself succeeded with 200.
    expect_entry(newest_audit(), "human", "patch.reject", full("notes/b.md"), false, id);
    std::ifstream in(full("notes/b.md"));
    // The file must be untouched, which also lets the second pass start from the same text.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "# Beta\n\nNothing to see.\n");

    // This rename stays a proposal and is not approved, so notes/b.md keeps its name for the next
    // pass. A rename changes no text, hence the equal sides of the preview.
    const Reply rename = post(
        p, "/api/v1/docs", R"({"operation":"rename","path":"notes/b.md","new_path":"notes/z.md"})");
    ASSERT_EQ(rename.status, 202) << rename.body;
    EXPECT_EQ(rename.json()["summary"], "Rename notes/b.md to notes/z.md");
    EXPECT_EQ(rename.json()["preview"]["after"], rename.json()["preview"]["before"]);
  }
}

TEST_F(DocumentApi, PatchRefusals) {
  for (Protocol p : kProtocols) {
    SCOPED_TRACE(gateway_testing::protocol_name(p));
    const std::size_t before = audit_count();
    // Two kinds of refusal. The 400s with a kernel text come from requests that could be read. The
    // last two stop at the body: the unknown operation is reported at column 21, the closing quote
    // of "Create", and the number 5 at column 14, where it stands. Changing the start of either
    // body shifts its column.
    const struct {
      std::string body;
      int status;
      std::string text;
    } cases[] = {
        {R"({"operation":"update","path":"notes/a.md"})", 400, "Patch content is required"},
        {R"({"operation":"update","path":"notes/image.png","content":"x"})", 400,
         "Patch target must be a Markdown or text document"},
        {R"({"operation":"rename","path":"notes/a.md"})", 400, "Rename requires new_path"},
        {R"({"operation":"create","path":"../outside2.md","content":"x"})", 400,
         "Access denied: outside workspace"},
        {R"({"operation":"Create","path":"a.md"})", 422,
         "Failed to deserialize the JSON body into the target type: operation: unknown variant "
         "`Create`, expected one of `create`, `update`, `delete`, `rename` at line 1 column 21"},
        {R"({"operation":5,"path":"a.md"})", 400,
         "Failed to parse the request body as JSON: operation: expected value at line 1 column "
         "14"},
    };
    for (const auto& c : cases) {
      const Reply r = post(p, "/api/v1/patches", c.body);
      EXPECT_EQ(r.status, c.status) << c.body;
      EXPECT_EQ(r.content_type, kText) << c.body;
      EXPECT_EQ(r.body, c.text) << c.body;
    }
    // A failed proposal writes nothing.
    EXPECT_EQ(audit_count(), before);

    // A folder delete is accepted, but not applied.
    const Reply folder = post(p, "/api/v1/patches", R"({"operation":"delete","path":"notes/sub"})");
    // The limit to files is enforced when the patch is applied, not when it is proposed. The
    // folder therefore survives, and the second pass can make the same request again.
    ASSERT_EQ(folder.status, 202) << folder.body;
    const std::string id = folder.json()["id"];
    const Reply apply =
        post(p, "/api/v1/approve", R"({"patch_id":")" + id + R"(","approve":true})");
    EXPECT_EQ(apply.status, 400);
    EXPECT_EQ(apply.body, "Patch delete only supports files");
    // The failed application is on record, with its reason.
    expect_entry(newest_audit(), "human", "patch.apply", full("notes/sub"), false,
                 id + ": Patch delete only supports files");
  }
}

TEST_F(DocumentApi, AuditLimitsAndOrder) {
  // Refusals keep to a share of the log of their own, so half the entries are granted reads.
  for (int i = 0; i < 60; ++i) {
    get(Protocol::Http1, "/api/v1/status");
    get(Protocol::Http1, "/api/v1/status", "wrong");
  }
  // Sixty rounds of one granted and one refused request make 120 entries, which is more than the
  // default of 100 and far less than 1000.
  const Value all = audit(1000);
  ASSERT_EQ(all.size(), 120u);
  // The last request of the loop carried the wrong token, so its refusal must stand first.
  expect_entry(all[0], "remote", "auth:read", nullptr, false, "invalid bearer token");
  // Equal times are allowed, as many requests can fall into the same tick of the clock.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1]["time"], all[i]["time"]);

  for (Protocol p : kProtocols) {
    SCOPED_TRACE(gateway_testing::protocol_name(p));
    const Reply def = get(p, "/api/v1/audit");
    ASSERT_EQ(def.status, 200);
    EXPECT_EQ(def.content_type, kJson);
    EXPECT_EQ(def.json().size(), 100u);
    EXPECT_EQ(keys_of(OrderedValue::parse(def.body)[0]), kAuditKeys);
    // Limits are bounded below at one entry. `%2B7`, two lines further on, decodes to "+7" and
    // counts as 7, whereas an empty limit is an error and not the default.
    EXPECT_EQ(get(p, "/api/v1/audit?limit=0").json().size(), 1u);
    EXPECT_EQ(get(p, "/api/v1/audit?limit=5000").json().size(), 120u);
    EXPECT_EQ(get(p, "/api/v1/audit?limit=%2B7").json().size(), 7u);
    EXPECT_EQ(get(p, "/api/v1/audit?limit=").body,
              "Failed to deserialize query string: cannot parse integer from empty string");
  }
  // Reading the log adds nothing.
  EXPECT_EQ(audit(1000).size(), 120u);

  // Right after a search its entry is the newest.
  get(Protocol::Http2, "/api/v1/search?q=quokka");
  EXPECT_EQ(newest_audit()["action"], "v1.search");
}

TEST_F(DocumentApi, WrongTokenIsRefusedAndAudited) {
  // Each route with the scope it asks for, which the audit entry repeats after "auth:". The bodies
  // are well formed on purpose: a malformed one would be refused before the token is looked at and
  // would not give 401. A new route belongs in this table.
  const struct {
    std::string method, target, scope;
    std::optional<std::string> body;
  } routes[] = {
      {"GET", "/api/v1/status", "read", std::nullopt},
      {"GET", "/api/v1/tree", "read", std::nullopt},
      {"GET", "/api/v1/docs?path=notes/a.md", "read", std::nullopt},
      {"GET", "/api/v1/docs/notes/a.md", "read", std::nullopt},
      {"GET", "/api/v1/search?q=quokka", "read", std::nullopt},
      {"POST", "/api/v1/context-pack", "read", R"({"query":"quokka"})"},
      {"GET", "/api/v1/recent", "read", std::nullopt},
      {"POST", "/api/v1/docs", "write", R"({"operation":"delete","path":"notes/a.md"})"},
      {"POST", "/api/v1/patches", "write", R"({"operation":"delete","path":"notes/a.md"})"},
      {"POST", "/api/v1/approve", "admin", R"({"patch_id":"x","approve":true})"},
      {"GET", "/api/v1/audit", "admin", std::nullopt},
  };
  for (Protocol p : kProtocols) {
    SCOPED_TRACE(gateway_testing::protocol_name(p));
    for (const auto& route : routes) {
      // No token, a different one, the right one with a letter added, and the right one in
      // capitals. The last two make sure that neither a matching beginning nor a match regardless
      // of case is enough.
      for (const std::optional<std::string>& token :
           {std::optional<std::string>(), std::optional<std::string>("wrong"),
            std::optional<std::string>(kToken + "x"),
            std::optional<std::string>("GW-TEST-TOKEN-7QX")}) {
        const Reply r = gateway_->request(p, route.method, route.target, token, route.body);
        EXPECT_EQ(r.status, 401) << route.target;
        EXPECT_EQ(r.content_type, kText) << route.target;
        EXPECT_EQ(r.body, "Invalid bearer token") << route.target;
        // The path is null even where the request named a document, and the text is the same for a
        // missing token as for a wrong one.
        expect_entry(newest_audit(), "remote", "auth:" + route.scope, nullptr, false,
                     "invalid bearer token");
      }
      // The scheme must be written exactly so.
      const Reply lower = gateway_->request(p, route.method, route.target, std::nullopt, route.body,
                                            {"Authorization: bearer " + kToken});
      // The token itself is right here, so only the small letter in "bearer" can be the cause of
      // the refusal.
      EXPECT_EQ(lower.status, 401) << route.target;
    }
    // Nothing was proposed or read by the refused requests.
    EXPECT_TRUE(fs::exists(full("notes/a.md")));
  }
}

}  // namespace
