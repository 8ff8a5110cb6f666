/*
 * Performs one blocking HTTP request through a libcurl that is loaded at run time, so a system
 * without it gets an ordinary failure. The first request loads the library and binds its
 * functions; later ones reuse that outcome. Each request then has its own handle, header list and
 * Transfer, which the write callback fills while easy_perform runs. The result is a reply with
 * whatever status the server sent, or a failure sorted by whether the exchange or the reading of
 * the body went wrong.
 */
#include "common/http_client.hpp"

#include <curl/curl.h>

#include <memory>

#include "common/shared_library.hpp"

namespace common::http {
namespace {

// Function pointers typed from curl's own header, so calls are checked by the compiler. decltype
// does not evaluate its operand, so nothing here needs libcurl at link time.
struct Curl {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// The loaded library, or why it could not be loaded. Opened once, never closed.
const Result<Curl>& curl_library() {
  // A function-local static is initialised once even when threads race here. A failure is kept
  // too, so a library installed later is not noticed until the process restarts.
  static const Result<Curl> library = []() -> Result<Curl> {
    auto handle = open_system_library("libcurl.so.4", "libcurl");
    if (!handle) return fail(handle.error());
    Curl c{};
    const bool complete = bind_symbol(*handle, c.global_init, "curl_global_init") &&
                          bind_symbol(*handle, c.easy_init, "curl_easy_init") &&
                          bind_symbol(*handle, c.easy_cleanup, "curl_easy_cleanup") &&
                          bind_symbol(*handle, c.easy_setopt, "curl_easy_setopt") &&
                          bind_symbol(*handle, c.easy_perform, "curl_easy_perform") &&
                          bind_symbol(*handle, c.easy_getinfo, "curl_easy_getinfo") &&
                          bind_symbol(*handle, c.easy_strerror, "curl_easy_strerror") &&
                          bind_symbol(*handle, c.slist_append, "curl_slist_append") &&
                          bind_symbol(*handle, c.slist_free_all, "curl_slist_free_all");
    if (!complete) return fail("could not load libcurl: missing symbols");
    // Must come before the first easy_init; inside the initialiser it runs once, with other
    // callers waiting.
    c.global_init(CURL_GLOBAL_DEFAULT);
    return c;
  }();
  return library;
}

struct Transfer {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

// libcurl calls this for each piece of the body as it arrives. Returning a count other than the
// one delivered makes easy_perform fail with a write error.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // A body of exactly the limit is accepted: with a limit of 10 and 8 bytes held, 2 more fit and 3
  // abort. The check precedes the append, so the body never outgrows the limit.
  if (transfer->body.size() + n > transfer->limit) {
    transfer->too_large = true;
    return 0;  // aborts the transfer
  }
  transfer->body.append(data, n);
  return n;
}

}  // namespace

std::expected<Reply, Failure> perform(const Request& request) {
  const auto& library = curl_library();
  if (!library) return std::unexpected(Failure{FailureKind::Connection, library.error()});
  const Curl& lib = *library;
  const auto cleanup = [&lib](CURL* c) { lib.easy_cleanup(c); };
  std::unique_ptr<CURL, decltype(cleanup)> curl(lib.easy_init(), cleanup);
  if (!curl)
    return std::unexpected(Failure{FailureKind::Connection, "could not create an HTTP client"});

  curl_slist* raw = nullptr;
  // slist_append copies the string and returns the list's head. With no headers the list stays
  // null, which adds none.
  for (const auto& header : request.headers) raw = lib.slist_append(raw, header.c_str());
  const auto free_list = [&lib](curl_slist* l) { lib.slist_free_all(l); };
  std::unique_ptr<curl_slist, decltype(free_list)> headers(raw, free_list);

  Transfer transfer;
  transfer.limit = request.max_reply_bytes;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  lib.easy_setopt(c, CURLOPT_URL, request.url.c_str());
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  // Redirects get the same protocol list, so a server cannot redirect the request to a scheme the
  // caller did not allow.
  lib.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
  lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  lib.easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
  if (request.method == "POST") {
    lib.easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so the request must outlive easy_perform. The
    // explicit size lets the body contain zero bytes.
    lib.easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    lib.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (request.ca_file) lib.easy_setopt(c, CURLOPT_CAINFO, request.ca_file->c_str());
  lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  lib.easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  lib.easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for timeouts, which would affect the whole process when
  // several threads are running.
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, request.total_timeout_ms);

  const CURLcode rc = lib.easy_perform(c);
  // Stays 0 when no response head arrived, which the sorting below relies on.
  long status = 0;
  lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK) return Reply{status, std::move(transfer.body)};

  // Tested before the general case, since the abort reaches us only as a write error that would
  // hide the real reason.
  if (transfer.too_large) {
    return std::unexpected(Failure{
        FailureKind::Body,
        "response body is larger than " + std::to_string(request.max_reply_bytes) + " bytes"});
  }
  std::string description = error[0] ? std::string(error) : lib.easy_strerror(rc);
  const bool got_head = status != 0;
  // These codes count as connection failures even after a head was received: a redirect loop ends
  // with a status such as 302, and a timeout may strike halfway through a body. A connection
  // dropped after a 200 head is a Body failure.
  if (rc == CURLE_OPERATION_TIMEDOUT || !got_head || rc == CURLE_UNSUPPORTED_PROTOCOL ||
      rc == CURLE_TOO_MANY_REDIRECTS)
    return std::unexpected(Failure{FailureKind::Connection, std::move(description)});
  return std::unexpected(Failure{FailureKind::Body, "error reading response body: " + description});
}

}  // namespace common::http
