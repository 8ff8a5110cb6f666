// Requests written straight onto a socket, for what the real clients cannot send: a request head
// whose body never follows, over HTTP/1.1 or HTTP/2 with prior knowledge (frames built here,
// header blocks coded with nghttp2's HPACK coder).
#pragma once

#include <nghttp2/nghttp2.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "http_client.hpp"
#include "support/h2_frames.hpp"
#include "support/loopback.hpp"

namespace remote_testing {

inline bool send_all(int fd, const std::string& bytes) {
  return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

struct RawAnswer {
  int status = 0;  // 0: no answer before the connection ended or the read gave up
  std::string body;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Sends the head of a request (method, path, headers; names in lower case) and never its body,
// then reads the answer.
inline RawAnswer head_only_http1(std::uint16_t port, const std::string& method,
                                 const std::string& path, const HeaderList& headers) {
  RawAnswer answer;
  const int fd = testing_support::connect_loopback(port);
  if (fd < 0) return answer;
  std::string head = method + " " + path + " HTTP/1.1\r\nhost: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  std::string got;
  if (send_all(fd, head)) {
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, n);
  }
  close(fd);
  CommandOutput output{0, got};
  const HttpResult parsed = parse_curl_output(output);
  answer.status = parsed.status;
  answer.body = parsed.body;
  return answer;
}

inline RawAnswer head_only_http2(std::uint16_t port, const std::string& method,
                                 const std::string& path, const HeaderList& headers) {
  using namespace testing_support;
  RawAnswer answer;
  H2Headers list = {
      {":method", method}, {":scheme", "http"}, {":path", path}, {":authority", "127.0.0.1"}};
  list.insert(list.end(), headers.begin(), headers.end());
  const std::string block = h2_header_block(std::move(list));
  if (block.empty()) return answer;

  const int fd = connect_loopback(port);
  if (fd < 0) return answer;
  // Preface, empty SETTINGS, then HEADERS with END_HEADERS and without END_STREAM.
  const std::string out =
      std::string(kH2Preface) + h2_settings({}) + h2_frame(kH2Headers, kH2EndHeaders, 1, block);
  std::string in;
  bool ended = !send_all(fd, out);
  nghttp2_hd_inflater* inflater = nullptr;
  nghttp2_hd_inflate_new(&inflater);
  // Frames until stream 1 ends (END_STREAM) or the connection does.
  while (!ended) {
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
    for (H2Frame& f : h2_take_frames(in)) {
      if (ended || f.stream != 1) continue;
      if (f.type == kH2Headers) {  // in one frame from this server
        auto* at = reinterpret_cast<std::uint8_t*>(f.payload.data());
        std::size_t left = f.payload.size();
        for (;;) {
          nghttp2_nv nv;
          int inflate_flags = 0;
          const ssize_t used = nghttp2_hd_inflate_hd2(inflater, &nv, &inflate_flags, at, left, 1);
          if (used < 0) break;
          at += used;
          left -= static_cast<std::size_t>(used);
          if (inflate_flags & NGHTTP2_HD_INFLATE_EMIT) {
            const std::string name(reinterpret_cast<const char*>(nv.name), nv.namelen);
            if (name == ":status")
              answer.status =
                  std::stoi(std::string(reinterpret_cast<const char*>(nv.value), nv.valuelen));
          }
          if (inflate_flags & NGHTTP2_HD_INFLATE_FINAL) {
            nghttp2_hd_inflate_end_headers(inflater);
            break;
          }
          if (used == 0 && !(inflate_flags & NGHTTP2_HD_INFLATE_EMIT)) break;
        }
      } else if (f.type == kH2Data) {
        answer.body += f.payload;
      }
      if ((f.type == kH2Data || f.type == kH2Headers) && (f.flags & kH2EndStream)) ended = true;
    }
  }
  nghttp2_hd_inflate_del(inflater);
  close(fd);
  if (!ended) answer.status = 0;
  return answer;
}

}  // namespace remote_testing
