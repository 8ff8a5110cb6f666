// HTTP/2 with prior knowledge written straight onto a socket, for what the real clients will not
// do: frames built and read here, header blocks coded with nghttp2's HPACK coder, and a client
// that shrinks its receive window to nothing and asks for a large answer on many streams.
#pragma once

#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/loopback.hpp"

namespace testing_support {

inline constexpr std::string_view kH2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

enum H2Type : std::uint8_t { kH2Data = 0x0, kH2Headers = 0x1, kH2Settings = 0x4 };
enum H2Flag : std::uint8_t { kH2EndStream = 0x1, kH2EndHeaders = 0x4 };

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

// A SETTINGS frame of (identifier, value) pairs.
inline std::string h2_settings(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& values) {
  std::string payload;
  for (const auto& [id, value] : values) {
    payload += static_cast<char>(id >> 8);
    payload += static_cast<char>(id);
    for (int shift : {24, 16, 8, 0}) payload += static_cast<char>(value >> shift);
  }
  return h2_frame(kH2Settings, 0, 0, payload);
}

using H2Headers = std::vector<std::pair<std::string, std::string>>;

// One header block. The coder keeps no table, so blocks can be sent in any order.
inline std::string h2_header_block(H2Headers headers) {
  std::vector<nghttp2_nv> nva;
  for (auto& [n, v] : headers)
    nva.push_back({reinterpret_cast<std::uint8_t*>(n.data()),
                   reinterpret_cast<std::uint8_t*>(v.data()), n.size(), v.size(),
                   NGHTTP2_NV_FLAG_NONE});
  nghttp2_hd_deflater* deflater = nullptr;
  if (nghttp2_hd_deflate_new(&deflater, 0) != 0) return {};
  std::string block(nghttp2_hd_deflate_bound(deflater, nva.data(), nva.size()), '\0');
  const ssize_t coded =
      nghttp2_hd_deflate_hd(deflater, reinterpret_cast<std::uint8_t*>(block.data()), block.size(),
                            nva.data(), nva.size());
  nghttp2_hd_deflate_del(deflater);
  block.resize(coded < 0 ? 0 : static_cast<std::size_t>(coded));
  return block;
}

struct H2Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;
  std::string payload;
};

// Takes whole frames off the front of `bytes`, leaving a partial one there.
inline std::vector<H2Frame> h2_take_frames(std::string& bytes) {
  std::vector<H2Frame> frames;
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  while (bytes.size() >= 9) {
    const std::size_t length = (byte(0) << 16) | (byte(1) << 8) | byte(2);
    if (bytes.size() < 9 + length) break;
    H2Frame f;
    f.type = static_cast<std::uint8_t>(byte(3));
    f.flags = static_cast<std::uint8_t>(byte(4));
    f.stream = ((byte(5) << 24) | (byte(6) << 16) | (byte(7) << 8) | byte(8)) & 0x7fffffff;
    f.payload = bytes.substr(9, length);
    bytes.erase(0, 9 + length);
    frames.push_back(std::move(f));
  }
  return frames;
}

// The zero-window flood: one connection that announces a stream window of 0 bytes, so the
// server may send no answer body at all, then asks for `path` on `streams` streams at once.
class ZeroWindowFlood {
 public:
  ZeroWindowFlood(std::uint16_t port, const std::string& path, const std::string& token,
                  int streams)
      : fd_(connect_loopback(port)) {
    if (fd_ < 0) return;
    std::string out(kH2Preface);
    out += h2_settings({{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0}});
    for (int i = 0; i < streams; ++i) {
      const auto id = static_cast<std::uint32_t>(2 * i + 1);
      out += h2_frame(kH2Headers, kH2EndStream | kH2EndHeaders, id,
                      h2_header_block({{":method", "GET"},
                                       {":scheme", "http"},
                                       {":path", path},
                                       {":authority", "127.0.0.1"},
                                       {"authorization", "Bearer " + token}}));
    }
    sent_ = ::write(fd_, out.data(), out.size()) == static_cast<ssize_t>(out.size());
  }
  ZeroWindowFlood(const ZeroWindowFlood&) = delete;
  ZeroWindowFlood& operator=(const ZeroWindowFlood&) = delete;
  ~ZeroWindowFlood() { close(); }

  bool sent() const { return sent_; }

  // Reads what has arrived (without waiting); how many streams have been answered so far.
  std::size_t answered() {
    char buf[16384];
    while (fd_ >= 0) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) break;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) {
        ended_ = true;
        break;
      }
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    for (const H2Frame& f : h2_take_frames(pending_)) {
      if (f.type == kH2Headers) answered_.insert(f.stream);
      if (f.type == kH2Data) body_bytes_ += f.payload.size();
    }
    return answered_.size();
  }
  // Answer body bytes the server sent in spite of the window (none, from a sound server).
  std::size_t body_bytes() const { return body_bytes_; }
  bool ended() const { return ended_; }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool sent_ = false;
  bool ended_ = false;
  std::string pending_;
  std::set<std::uint32_t> answered_;
  std::size_t body_bytes_ = 0;
};

}  // namespace testing_support
