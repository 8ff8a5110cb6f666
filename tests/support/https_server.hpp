// An HTTPS server on 127.0.0.1 for tests of the update client: `openssl s_server -HTTP` serving
// raw HTTP responses from files, with a certificate from an authority made for the test
// (make_test_ca.sh). Clients trust `ca_file()`; nothing else trusts it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/process.hpp"
#include "support/build_paths.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

inline std::string http_response(int status, const std::string& body,
                                 const std::string& extra_headers = "") {
  return "HTTP/1.0 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" +
         body;
}

class LoopbackHttpsServer {
 public:
  LoopbackHttpsServer() {
    using namespace common::process;
    const std::string script = source_dir() + "/tests/support/make_test_ca.sh";
    auto made = run(
        Command{"sh", {script, dir_.path().string()}, {}, Stdio::Null, Stdio::Null, Stdio::Pipe},
        "");
    if (!made || !made->status.success()) {
      ADD_FAILURE() << "could not make the test authority: "
                    << (made ? made->stderr_bytes : made.error());
      return;
    }
    std::filesystem::create_directories(dir_ / "www");
    const std::string log = (dir_ / "log").string();
    Command server{"sh",
                   {"-c",
                    "exec openssl s_server -accept 127.0.0.1:0 -cert ../server.pem -key "
                    "../server.key -HTTP >'" +
                        log + "' 2>&1"},
                   dir_ / "www",
                   Stdio::Null,
                   Stdio::Null,
                   Stdio::Null};
    auto child = Child::spawn(server);
    if (!child) {
      ADD_FAILURE() << "could not start openssl s_server: " << child.error();
      return;
    }
    child_.emplace(std::move(*child));
    // s_server prints the port it bound before it serves.
    eventually(
        [&] {
          std::ifstream in(log);
          for (std::string line; std::getline(in, line);)
            if (line.starts_with("ACCEPT 127.0.0.1:"))
              port_ = static_cast<std::uint16_t>(std::stoi(line.substr(17)));
          return port_ != 0;
        },
        std::chrono::seconds(20));
    if (port_ == 0) ADD_FAILURE() << "openssl s_server did not start listening";
  }

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::uint16_t port() const { return port_; }
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }

  // The next requests for `path` (absolute, without a query) get exactly `raw`.
  void serve_raw(const std::string& path, const std::string& raw) const {
    dir_.write("www" + path, raw);
  }
  void serve(const std::string& path, const std::string& body, int status = 200) const {
    serve_raw(path, http_response(status, body));
  }

 private:
  TempDir dir_;
  std::optional<common::process::Child> child_;  // killed and reaped when dropped
  std::uint16_t port_ = 0;
};

}  // namespace testing_support
