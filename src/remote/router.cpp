/*
 * Keeps routes in registration order, one entry per path with a slot for each method, and resolves
 * a request against them. An exact path beats a wildcard, and the first fitting wildcard wins. The
 * method is checked only after the path is settled, so an exact path without that method is
 * NotAllowed and no wildcard is tried.
 */
#include "remote/router.hpp"

namespace remote {

Router::Route& Router::find_or_add(std::string path) {
  for (auto& r : routes_)
    if (r.path == path) return r;
  Route route;
  const auto star = path.find("/*");
  if (star != std::string::npos) {
    route.wildcard = true;
    route.prefix = path.substr(0, star + 1);
  }
  route.path = std::move(path);
  routes_.push_back(std::move(route));
  return routes_.back();
}

Router& Router::get(std::string path, Endpoint endpoint) {
  find_or_add(std::move(path)).get = std::move(endpoint);
  return *this;
}

Router& Router::post(std::string path, Endpoint endpoint) {
  find_or_add(std::move(path)).post = std::move(endpoint);
  return *this;
}

std::string Router::allow_text(const Route& route) {
  std::string allow;
  if (route.get) allow = "GET,HEAD";
  if (route.post) allow += allow.empty() ? "POST" : ",POST";
  return allow;
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
  const Route* found = nullptr;
  std::string captured;
  for (const auto& r : routes_) {
    if (!r.wildcard && r.path == path) {
      found = &r;
      break;
    }
  }
  if (!found) {
    for (const auto& r : routes_) {
      if (r.wildcard && path.size() > r.prefix.size() && path.starts_with(r.prefix)) {
        found = &r;
        captured = std::string(path.substr(r.prefix.size()));
        break;
      }
    }
  }
  Match m;
  if (!found) return m;
  const Endpoint* endpoint = nullptr;
  if ((method == "GET" || method == "HEAD") && found->get) endpoint = &*found->get;
  if (method == "POST" && found->post) endpoint = &*found->post;
  if (!endpoint) {
    m.kind = Match::NotAllowed;
    m.allow = allow_text(*found);
    return m;
  }
  m.kind = Match::Found;
  // Points into routes_, so it holds only while the router lives and no further route is added.
  m.endpoint = endpoint;
  m.captured = std::move(captured);
  m.head = method == "HEAD";
  return m;
}

}  // namespace remote
