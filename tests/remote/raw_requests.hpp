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

namespace detail {

inline std::string h2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                            const std::string& payload) {
  std::string frame;
  const std::size_t n = payload.size();
  frame += static_cast<char>(n >> 16);
  frame += static_cast<char>(n >> 8);
  frame += static_cast<char>(n);
  frame += static_cast<char>(type);
  frame += static_cast<char>(flags);
  for (int shift : {24, 16, 8, 0}) frame += static_cast<char>(stream >> shift);
  return frame + payload;
}

inline std::vector<nghttp2_nv> name_values(HeaderList& list) {
  std::vector<nghttp2_nv> nva;
  for (auto& [n, v] : list)
    nva.push_back({reinterpret_cast<std::uint8_t*>(n.data()),
                   reinterpret_cast<std::uint8_t*>(v.data()), n.size(), v.size(),
                   NGHTTP2_NV_FLAG_NONE});
  return nva;
}

}  // namespace detail

inline RawAnswer head_only_http2(std::uint16_t port, const std::string& method,
                                 const std::string& path, const HeaderList& headers) {
  RawAnswer answer;
  HeaderList list = {{":method", method}, {":scheme", "http"}, {":path", path},
                     {":authority", "127.0.0.1"}};
  list.insert(list.end(), headers.begin(), headers.end());
  std::vector<nghttp2_nv> nva = detail::name_values(list);
  nghttp2_hd_deflater* deflater = nullptr;
  nghttp2_hd_deflate_new(&deflater, 4096);
  std::string block(nghttp2_hd_deflate_bound(deflater, nva.data(), nva.size()), '\0');
  const ssize_t coded = nghttp2_hd_deflate_hd(deflater, reinterpret_cast<std::uint8_t*>(block.data()),
                                              block.size(), nva.data(), nva.size());
  nghttp2_hd_deflate_del(deflater);
  if (coded < 0) return answer;
  block.resize(static_cast<std::size_t>(coded));

  const int fd = testing_support::connect_loopback(port);
  if (fd < 0) return answer;
  // Preface, empty SETTINGS, then HEADERS with END_HEADERS and without END_STREAM.
  const std::string out = std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") +
                          detail::h2_frame(0x4, 0, 0, "") + detail::h2_frame(0x1, 0x4, 1, block);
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
    while (!ended && in.size() >= 9) {
      const std::size_t length = (static_cast<unsigned char>(in[0]) << 16) |
                                 (static_cast<unsigned char>(in[1]) << 8) |
                                 static_cast<unsigned char>(in[2]);
      if (in.size() < 9 + length) break;
      const auto type = static_cast<std::uint8_t>(in[3]);
      const auto flags = static_cast<std::uint8_t>(in[4]);
      const std::uint32_t stream = (static_cast<unsigned char>(in[5]) << 24 |
                                    static_cast<unsigned char>(in[6]) << 16 |
                                    static_cast<unsigned char>(in[7]) << 8 |
                                    static_cast<unsigned char>(in[8])) & 0x7fffffff;
      std::string payload = in.substr(9, length);
      in.erase(0, 9 + length);
      if (stream != 1) continue;
      if (type == 0x1) {  // HEADERS, in one frame from this server
        auto* at = reinterpret_cast<std::uint8_t*>(payload.data());
        std::size_t left = payload.size();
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
              answer.status = std::stoi(std::string(reinterpret_cast<const char*>(nv.value), nv.valuelen));
          }
          if (inflate_flags & NGHTTP2_HD_INFLATE_FINAL) {
            nghttp2_hd_inflate_end_headers(inflater);
            break;
          }
          if (used == 0 && !(inflate_flags & NGHTTP2_HD_INFLATE_EMIT)) break;
        }
      } else if (type == 0x0) {  // DATA
        answer.body += payload;
      }
      if ((type == 0x0 || type == 0x1) && (flags & 0x1)) ended = true;
    }
  }
  nghttp2_hd_inflate_del(inflater);
  close(fd);
  if (!ended) answer.status = 0;
  return answer;
}

}  // namespace remote_testing
