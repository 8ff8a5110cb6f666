// One HTTP request at a time through libcurl, which is opened on first use (see
// shared_library.hpp). Each request gets a fresh handle: no cookies, connections or other
// state survive it.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace common::http {

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"; "Name;" sends an empty value
  std::string body;                  // the POST body
  // The schemes the request and every redirect may use, as libcurl names them.
  std::string protocols = "http,https";
  bool follow_redirects = false;
  long max_redirects = 5;
  // A file of trusted certificate authorities instead of the system's.
  std::optional<std::string> ca_file;
  long connect_timeout_ms = 10'000;
  long total_timeout_ms = 300'000;
  std::size_t max_reply_bytes = 16u * 1024 * 1024;
};

struct Reply {
  long status = 0;
  std::string body;
};

enum class FailureKind {
  Connection,  // not sent, no response head, a refused redirect, or the time ran out
  Body,        // the head arrived but the body could not be read whole
};

struct Failure {
  FailureKind kind;
  std::string description;
};

// Any status is a reply; a body longer than `max_reply_bytes` is a Body failure ("response
// body is larger than N bytes"), and so is a transfer cut short.
std::expected<Reply, Failure> perform(const Request& request);

}  // namespace common::http
