// Requests through the real clients (curl over HTTP/1.1 and HTTP/2 with prior knowledge),
// parsed into status, headers and body.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "server_fixture.hpp"

namespace remote_testing {

enum class Protocol { Http1, Http2 };

inline const char* protocol_flag(Protocol p) {
  return p == Protocol::Http2 ? "--http2-prior-knowledge" : "--http1.1";
}

struct HttpResult {
  int status = 0;
  std::string head;          // status line and headers of the final answer (lower-cased names kept)
  std::vector<int> interim;  // 1xx statuses seen before it
  std::string body;
  int curl_exit = -1;

  // The value of a header of the final answer, or "" (names compared without case).
  std::string header(const std::string& name) const {
    std::size_t pos = 0;
    while (pos < head.size()) {
      std::size_t end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      const std::string line = head.substr(pos, end - pos);
      const auto colon = line.find(':');
      if (colon != std::string::npos &&
          common::equals_ignoring_ascii_case(std::string_view(line).substr(0, colon), name)) {
        std::string v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        return v;
      }
      pos = end + 2;
    }
    return "";
  }
  bool has_header(const std::string& name) const {
    return head.find("\r\n" + name + ":") != std::string::npos ||
           head.find("\r\n" + std::string(1, static_cast<char>(std::tolower(name[0]))) +
                     name.substr(1) + ":") != std::string::npos;
  }
};

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

inline HttpResult parse_curl_output(const CommandOutput& output) {
  HttpResult r;
  r.curl_exit = output.exit_code;
  std::string rest = output.out;
  while (rest.starts_with("HTTP/")) {
    const auto end = rest.find("\r\n\r\n");
    if (end == std::string::npos) break;
    std::string block = rest.substr(0, end);
    const auto sp = block.find(' ');
    const int status = std::atoi(block.c_str() + sp + 1);
    rest = rest.substr(end + 4);
    if (status >= 100 && status < 200) {
      r.interim.push_back(status);
      continue;
    }
    r.status = status;
    r.head = block;
    r.body = rest;
    break;
  }
  return r;
}

// One request. `extra` is appended to the curl command line as is.
inline HttpResult request(Protocol p, const std::string& method, const std::string& url,
                          const std::string& extra = "") {
  std::string line = "curl -s -i " + std::string(protocol_flag(p)) + " -X " + method + " " + extra +
                     " " + shell_quote(url);
  if (method == "HEAD")
    line = "curl -s -i -I " + std::string(protocol_flag(p)) + " " + extra + " " + shell_quote(url);
  return parse_curl_output(run_command(line));
}

// A POST whose body comes from a file (so large bodies need no shell quoting).
inline HttpResult post_file(Protocol p, const std::string& url, const std::string& body_path,
                            const std::string& extra = "") {
  return request(p, "POST", url, "--data-binary @" + shell_quote(body_path) + " " + extra);
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace remote_testing
