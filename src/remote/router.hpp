// The route table and the framework's own answers: an unknown path is 404 with an empty body,
// a known path with another method is 405 with "Allow", HEAD is served by the GET handler
// without its body, and each route's input (query record, JSON body record, URL remainder) is
// read before its handler runs, its refusals answered without the handler.
//
// Handlers take the header map and their input and return a Response, either directly or as a
// coroutine (boost::asio::awaitable<Response>) when they await blocking-pool work:
//
//   router.get("/api/tree", query_endpoint<PathQuery>(api_get_tree));
//   router.post("/api/file", json_endpoint<SaveFileRequest>(api_save_file));
//   router.get("/api/v1/docs/*path", remainder_endpoint(api_v1_get_doc_by_path));
#pragma once

#include <utility>  // before awaitable.hpp (Boost 1.74)

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "remote/http_types.hpp"
#include "remote/request_records.hpp"

namespace remote {

// What the framework hands an endpoint once the route is known (and, for a JSON route, the
// content type checked and the body read within the limit).
struct RequestInput {
  HeaderMap headers;
  std::string query;     // after the first "?", without a fragment
  std::string captured;  // raw remainder of a wildcard route
  std::string body;      // JSON routes only
};

struct Endpoint {
  bool reads_json_body = false;
  std::function<boost::asio::awaitable<Response>(RequestInput)> run;
};

namespace detail {
template <class H, class... Args>
boost::asio::awaitable<Response> invoke_handler(H& handler, Args&&... args) {
  using R = std::invoke_result_t<H&, Args...>;
  if constexpr (std::is_same_v<R, Response>)
    co_return handler(std::forward<Args>(args)...);
  else
    co_return co_await handler(std::forward<Args>(args)...);
}

template <class Q, class H>
boost::asio::awaitable<Response> run_query(H handler, RequestInput in) {
  auto record = read_query<Q>(in.query);
  if (!record) co_return to_response(record.error());
  co_return co_await invoke_handler(handler, std::as_const(in.headers), std::move(*record));
}

template <class T, class H>
boost::asio::awaitable<Response> run_json(H handler, RequestInput in) {
  auto record = read_json_body<T>(in.body);
  if (!record) co_return to_response(record.error());
  co_return co_await invoke_handler(handler, std::as_const(in.headers), std::move(*record));
}

template <class H>
boost::asio::awaitable<Response> run_remainder(H handler, RequestInput in) {
  auto path = read_url_remainder(in.captured);
  if (!path) co_return to_response(path.error());
  co_return co_await invoke_handler(handler, std::as_const(in.headers), std::move(*path));
}

template <class H>
boost::asio::awaitable<Response> run_plain(H handler, RequestInput in) {
  co_return co_await invoke_handler(handler, std::as_const(in.headers));
}
}  // namespace detail

// handler(const HeaderMap&, Q)
template <common::json::Record Q, class H>
Endpoint query_endpoint(H handler) {
  return {false,
          [handler](RequestInput in) { return detail::run_query<Q>(handler, std::move(in)); }};
}
// handler(const HeaderMap&, T)
template <common::json::Record T, class H>
Endpoint json_endpoint(H handler) {
  return {true, [handler](RequestInput in) { return detail::run_json<T>(handler, std::move(in)); }};
}
// handler(const HeaderMap&, std::string path)
template <class H>
Endpoint remainder_endpoint(H handler) {
  return {false,
          [handler](RequestInput in) { return detail::run_remainder(handler, std::move(in)); }};
}
// handler(const HeaderMap&)
template <class H>
Endpoint plain_endpoint(H handler) {
  return {false, [handler](RequestInput in) { return detail::run_plain(handler, std::move(in)); }};
}

class Router {
 public:
  struct Route {
    std::string path;    // as registered, "/api/v1/docs/*path" for a wildcard
    std::string prefix;  // wildcard routes: the part before "*"
    bool wildcard = false;
    std::optional<Endpoint> get;
    std::optional<Endpoint> post;
  };

  struct Match {
    enum Kind { NotFound, NotAllowed, Found } kind = NotFound;
    std::string allow;  // for NotAllowed: "GET,HEAD", "POST" or "GET,HEAD,POST"
    const Endpoint* endpoint = nullptr;
    std::string captured;
    bool head = false;  // a HEAD request served by the GET endpoint
  };

  // Adds a method to a path, creating the path (in registration order) on first use.
  Router& get(std::string path, Endpoint endpoint);
  Router& post(std::string path, Endpoint endpoint);

  // Exact, case-sensitive path match first, then the wildcard routes (one byte or more after
  // the prefix). `method` is compared exactly.
  Match match(std::string_view method, std::string_view path) const;

  const std::vector<Route>& routes() const { return routes_; }
  static std::string allow_text(const Route& route);

 private:
  Route& find_or_add(std::string path);
  std::vector<Route> routes_;
};

}  // namespace remote
