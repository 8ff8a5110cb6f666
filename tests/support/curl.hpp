// One request through the real curl to a server on 127.0.0.1, for the server suites: the status,
// the content type, the header block when asked for, and the body.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_fwd.hpp"
#include "common/process.hpp"

namespace testing_support {

struct CurlReply {
  int status = 0;
  std::string content_type;
  std::string body;
  std::string headers;  // with `with_headers`: the raw header block, names as curl prints them

  // The body as a JSON value; a test failure and null when it is none. Defined in curl.cpp, so
  // this header needs no more than the value's name.
  common::json::Value json() const;
};

struct CurlRequest {
  std::string method = "GET";
  std::string target{};                      // path and query, sent as written
  std::optional<std::string> token{};        // as "Authorization: Bearer <token>"
  std::optional<std::string> body{};         // sent with the JSON content type
  std::vector<std::string> extra_headers{};  // "Name: value"
  bool http2 = false;                        // HTTP/2 with prior knowledge, else HTTP/1.1
  bool with_headers = false;                 // split the answer's header block off the body
  int max_time_seconds = 60;
};

inline CurlReply curl(std::uint16_t port, const CurlRequest& request) {
  using namespace common::process;
  Command cmd;
  cmd.program = "curl";
  cmd.args = {"-sS", "--max-time", std::to_string(request.max_time_seconds), "-X", request.method};
  if (request.with_headers) cmd.args.insert(cmd.args.end(), {"-D", "-"});
  cmd.args.insert(cmd.args.end(),
                  {"-o", "-", "-w", "\n@@@%{http_code}@@@%{content_type}",
                   request.http2 ? "--http2-prior-knowledge" : "--http1.1", "--path-as-is"});
  if (request.token)
    cmd.args.insert(cmd.args.end(), {"-H", "Authorization: Bearer " + *request.token});
  for (const auto& h : request.extra_headers) cmd.args.insert(cmd.args.end(), {"-H", h});
  std::string input;
  if (request.body) {
    cmd.args.insert(cmd.args.end(),
                    {"-H", "Content-Type: application/json", "--data-binary", "@-"});
    input = *request.body;
    cmd.stdin_mode = Stdio::Pipe;
  } else {
    cmd.stdin_mode = Stdio::Null;
  }
  cmd.args.push_back("http://127.0.0.1:" + std::to_string(port) + request.target);
  cmd.stdout_mode = Stdio::Pipe;
  cmd.stderr_mode = Stdio::Pipe;
  CurlReply reply;
  auto ran = run(cmd, input, Clock::now() + std::chrono::seconds(request.max_time_seconds + 30));
  if (!ran || !ran->status.success()) {
    ADD_FAILURE() << "curl failed: " << (ran ? ran->stderr_bytes : ran.error());
    return reply;
  }
  std::string text = ran->stdout_bytes;
  const auto tail = text.rfind("\n@@@");
  if (tail == std::string::npos) {
    ADD_FAILURE() << "no curl trailer";
    return reply;
  }
  const std::string trailer = text.substr(tail + 4);
  text.resize(tail);
  const auto sep = trailer.find("@@@");
  reply.status = std::stoi(trailer.substr(0, sep));
  reply.content_type = trailer.substr(sep + 3);
  if (request.with_headers) {
    const auto end_headers = text.find("\r\n\r\n");
    reply.headers = text.substr(0, end_headers);
    reply.body = end_headers == std::string::npos ? "" : text.substr(end_headers + 4);
  } else {
    reply.body = std::move(text);
  }
  return reply;
}

}  // namespace testing_support
