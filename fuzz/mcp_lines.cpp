// The MCP server's line loop over a small workspace: every request line gets exactly one reply
// line, in order, compact, with the request's id and either a result or an error (the loop's
// own errors with their codes and a null id); notifications and blank lines get none; no reply
// carries a file the sandbox keeps out (outside the workspace or hidden inside it).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "checks.hpp"
#include "cli/json_rpc_lines.hpp"
#include "cli/mcp_server.hpp"
#include "common/fnv.hpp"
#include "common/json.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "support/temp_dir.hpp"

namespace {

using common::json::Value;
using fuzz::shown;

// Written only into files the sandbox must refuse.
constexpr std::string_view kSecret = "kept-out-of-every-reply";

struct Session {
  Session();
  testing_support::TempDir dir;
  std::optional<cli::McpServer> server;
};

Session::Session() {
  setenv("HOME", dir.mkdir("home").c_str(), 1);
  setenv("XDG_DATA_HOME", dir.mkdir("data").c_str(), 1);
  std::filesystem::copy(std::filesystem::path(VELMORA_SOURCE_DIR) / "samples/workspace",
                        dir.mkdir("ws"), std::filesystem::copy_options::recursive);
  dir.write("ws/crlf.md", "# Lines\r\none\r\ntwo\r\nthree\rstill three\r\n");
  dir.write("ws/.hidden/secret.md", std::string(kSecret));
  dir.write("ws/id_rsa", std::string(kSecret));
  dir.write("outside.md", "# Outside\n" + std::string(kSecret));
  auto workspace = document_kernel::workspace::Workspace::create((dir / "ws").string(), false);
  if (!workspace) fuzz::fail("workspace", workspace.error());
  server.emplace(document_kernel::DocumentKernel(std::move(*workspace)));
}

Session& session() {
  static Session s;  // its folder goes when the run ends
  return s;
}

struct Expected {
  Value id;
  std::optional<int> loop_error;  // the loop's own error code, when it answers for itself
  bool may_echo_secret = false;   // the request itself holds the secret text
};

// The replies the loop owes, from the framing rules: a line ends at a line feed, a carriage
// return before it is dropped, a last line without one still counts.
std::vector<Expected> expected_replies(std::string_view input, std::size_t cap) {
  std::vector<Expected> out;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t nl = input.find('\n', start);
    std::string_view line;
    if (nl == std::string_view::npos) {
      line = input.substr(start);
      start = input.size();
    } else {
      line = input.substr(start, nl - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      start = nl + 1;
    }
    const bool echoes = line.find(kSecret) != std::string_view::npos;
    if (line.size() > cap) {
      out.push_back({Value(), cli::kRpcInvalidRequest, echoes});
      continue;
    }
    if (!common::is_valid_utf8(line)) {
      out.push_back({Value(), cli::kRpcParseError, echoes});
      continue;
    }
    if (common::trim_white_space(line).empty()) continue;
    const auto message = common::json::parse_single_value(line);
    if (!message) {
      out.push_back({Value(), cli::kRpcParseError, echoes});
      continue;
    }
    if (!message->is_object()) {
      out.push_back({Value(), std::nullopt, echoes});
      continue;
    }
    const auto id = message->find("id");
    if (id == message->end()) continue;  // a notification
    out.push_back({*id, std::nullopt, echoes});
  }
  return out;
}

int memory_file(std::string_view content) {
  const int fd = memfd_create("mcp", MFD_CLOEXEC);
  if (fd < 0) fuzz::fail("memfd_create");
  if (!common::process::write_all(fd, content) || lseek(fd, 0, SEEK_SET) != 0)
    fuzz::fail("memfd write");
  return fd;
}

std::string read_back(int fd) {
  std::string out;
  lseek(fd, 0, SEEK_SET);
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  return out;
}

void check_reply(std::string_view line, const Expected& want, std::string_view input) {
  const auto reply = common::json::parse_single_value(line);
  FUZZ_CHECK(reply && reply->is_object(), shown(line));
  FUZZ_CHECK(common::json::compact(*reply) == line, "not compact: " + shown(line));
  FUZZ_CHECK(reply->size() == 3 && reply->contains("id") && reply->value("jsonrpc", "") == "2.0",
             shown(line));
  FUZZ_CHECK((*reply)["id"] == want.id,
             shown(line) + "\nexpected id " + want.id.dump() + "\ninput " + shown(input));
  const bool is_error = reply->contains("error");
  FUZZ_CHECK(is_error != reply->contains("result"), shown(line));
  if (is_error) {
    const Value& error = (*reply)["error"];
    FUZZ_CHECK(
        error.size() == 2 && error["code"].is_number_integer() && error["message"].is_string(),
        shown(line));
  }
  if (want.loop_error)
    FUZZ_CHECK(is_error && (*reply)["error"]["code"] == *want.loop_error,
               shown(line) + "\nexpected code " + std::to_string(*want.loop_error));
  if (!want.may_echo_secret)
    FUZZ_CHECK(line.find(kSecret) == std::string_view::npos,
               "a refused file reached a reply: " + shown(line) + "\ninput " + shown(input));
}

void check_session(std::string_view input) {
  Session& s = session();
  // Half the inputs meet a short line cap, so the framing of over-long lines is fuzzed too.
  const std::size_t cap = common::fnv1a64(input) & 1 ? 2048 : cli::kMaxRequestLineBytes;
  const int in = memory_file(input);
  const int out = memory_file({});
  const auto served = cli::serve_json_rpc_lines(
      in, out,
      [&](std::optional<std::string_view> method, const Value& params) {
        return s.server->handle(method, params);
      },
      cap);
  const std::string output = read_back(out);
  close(in);
  close(out);
  FUZZ_CHECK(served.has_value(), served ? "" : served.error());

  const std::vector<Expected> want = expected_replies(input, cap);
  FUZZ_CHECK(output.empty() || output.ends_with('\n'), shown(output));
  std::size_t count = 0;
  std::size_t start = 0;
  for (std::size_t nl; (nl = output.find('\n', start)) != std::string::npos; start = nl + 1) {
    FUZZ_CHECK(count < want.size(),
               "more replies than requests\ninput " + shown(input) + "\noutput " + shown(output));
    check_reply(std::string_view(output).substr(start, nl - start), want[count], input);
    ++count;
  }
  FUZZ_CHECK(count == want.size(), std::to_string(count) + " replies for " +
                                       std::to_string(want.size()) + " requests\ninput " +
                                       shown(input) + "\noutput " + shown(output));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  session();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every line is a whole request and reply (a parse, an exception, a write, perhaps an index
  // query): a KiB of two-byte lines costs far more than a KiB of one value, so only a gross
  // slowdown fails here; the JSON target bounds the parser itself tightly.
  fuzz::run_within_linear_time(fuzz::as_text(data, size), {.ms_per_kb = 300, .stretch_one_in = 128},
                               check_session);
  return 0;
}
