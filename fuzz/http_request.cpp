// The readers of a remote request, fed one request written as text:
//   METHOD /path?query
//   Name: value        (headers, up to an empty line)
//
//   body
// The route match agrees with the table; the URL remainder and every query record decode to
// valid UTF-8 and survive being encoded again; every JSON body record (of the file API and the
// document API) read, written and read again is the same record; refusals carry their status
// and wording; the content-type test ignores letter case.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "checks.hpp"
#include "common/runtime.hpp"
#include "common/text.hpp"
#include "document_kernel/context_pack.hpp"
#include "document_kernel/patch.hpp"
#include "records.hpp"
#include "remote/request_records.hpp"
#include "remote/router.hpp"
#include "remote/routes.hpp"
#include "support/percent_encode.hpp"

namespace {

using fuzz::shown;
using testing_support::percent_encode;

// The views point into the text given to split_request, so a Request must not outlive that text;
// only the headers hold their own copies.
struct Request {
  std::string_view method;
  std::string_view path;
  std::string_view query;
  remote::HeaderMap headers;
  std::string_view body;
};

// Splitting never fails: a missing part stays empty, so every input reaches the checks. "GET
// /a?b=1#c\nX: 1\n\nhi" gives method "GET", path "/a", query "b=1", header X with value "1" and
// body "hi". Lines end at "\n" alone, so a "\r" stays in its line, and a line holding just "\r"
// does not end the headers.
Request split_request(std::string_view text) {
  Request r;
  std::size_t nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  const std::size_t space = line.find(' ');
  r.method = line.substr(0, space);
  std::string_view target =
      space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  // The fragment goes first, so a "?" after a "#" does not start a query.
  target = target.substr(0, target.find('#'));
  const std::size_t question = target.find('?');
  r.path = target.substr(0, question);
  if (question != std::string_view::npos) r.query = target.substr(question + 1);
  while (!text.empty()) {
    nl = text.find('\n');
    line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // The empty line has already been taken off the text, so what remains is the body; without
    // such a line the loop uses up the text and the body is empty.
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    // A line without a colon becomes a header named by the whole line, with an empty value.
    std::string_view value =
        colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    r.headers.add(std::string(line.substr(0, colon)), std::string(value));
  }
  r.body = text;
  return r;
}

const remote::Router& router() {
  // The runtime is declared before the table built from it, so it is destroyed after the table.
  static common::Runtime runtime(1, 1);
  static const remote::Router table = remote::remote_router(runtime);
  return table;
}

// Works out the expected route by a plain scan of the table and holds the router's answer against
// it: an exact path wins over a wildcard, whatever their order in the table.
void check_route(std::string_view method, std::string_view path) {
  const remote::Router::Match m = router().match(method, path);
  const remote::Router::Route* want = nullptr;
  for (const auto& r : router().routes())
    if (!r.wildcard && r.path == path) want = &r;
  // The first fitting wildcard in table order is kept. The path must be longer than the prefix, so
  // the bare prefix does not match.
  if (!want)
    for (const auto& r : router().routes())
      if (!want && r.wildcard && path.size() > r.prefix.size() && path.starts_with(r.prefix))
        want = &r;
  const std::string shown_request = shown(method) + " " + shown(path);
  if (!want) {
    FUZZ_CHECK(m.kind == remote::Router::Match::NotFound, shown_request);
    return;
  }
  // HEAD is answered by the GET endpoint, and the match has to say so in its head flag.
  const bool get = (method == "GET" || method == "HEAD") && want->get;
  const bool post = method == "POST" && want->post;
  if (!get && !post) {
    FUZZ_CHECK(
        m.kind == remote::Router::Match::NotAllowed && m.allow == remote::Router::allow_text(*want),
        shown_request);
    return;
  }
  FUZZ_CHECK(m.kind == remote::Router::Match::Found && m.head == (method == "HEAD"), shown_request);
  // Endpoints are compared by address, which works because the match and the scan use the same
  // static table.
  FUZZ_CHECK(m.endpoint == (get ? &*want->get : &*want->post), shown_request);
  if (want->wildcard)
    FUZZ_CHECK(want->prefix + m.captured == path, shown_request);
  else
    FUZZ_CHECK(m.captured.empty(), shown_request);
}

void check_remainder(std::string_view raw) {
  const auto decoded = remote::read_url_remainder(raw);
  if (!decoded) {
    FUZZ_CHECK(decoded.error() == (remote::Refusal{400, "Invalid URL: Invalid UTF-8 in `path`"}),
               shown(raw));
    return;
  }
  FUZZ_CHECK(common::is_valid_utf8(*decoded), shown(raw));
  // Without a percent sign there is nothing to decode, so a "+", for one, has to stay a "+".
  if (raw.find('%') == std::string_view::npos) FUZZ_CHECK(*decoded == raw, shown(raw));
  // Decoded text can hold a percent sign of its own: "%2541" reads as "%41", which would turn into
  // "A" if it were read again without being encoded first.
  const auto again = remote::read_url_remainder(percent_encode(*decoded));
  FUZZ_CHECK(again && *again == *decoded, shown(raw));
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string form_text(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Even a pair of empty texts writes "=", so the output is empty just before the first pair and
    // no separator gets lost: two empty pairs give "=&=".
    if (!out.empty()) out += '&';
    out += percent_encode(name) + "=" + percent_encode(value);
  }
  return out;
}

void check_form(std::string_view query) {
  const Pairs pairs = remote::parse_form_pairs(query);
  for (const auto& [name, value] : pairs)
    FUZZ_CHECK(common::is_valid_utf8(name) && common::is_valid_utf8(value), shown(query));
  // Pairs are compared, not texts, since "a=%62" and "a=b" are two spellings of one pair. Order
  // and duplicates count.
  FUZZ_CHECK(remote::parse_form_pairs(form_text(pairs)) == pairs, shown(query));
}

// A query record as the form it would be sent in: texts as they are, counts in decimal.
template <class Q>
std::string query_text(const Q& record) {
  Pairs pairs;
  const auto fields = fuzz::to_value(record);
  for (const auto& [name, value] : fields.items()) {
    // A value of another kind, such as the null of an absent optional, is left out. A query record
    // with a new kind of field needs a branch here, or its value is lost before the second read.
    if (value.is_string())
      pairs.emplace_back(name, value.template get<std::string>());
    else if (value.is_number_unsigned())
      pairs.emplace_back(name, std::to_string(value.template get<std::uint64_t>()));
  }
  return form_text(pairs);
}

template <class Q>
void check_query(std::string_view query) {
  const auto record = remote::read_query<Q>(query);
  if (!record) {
    // Each refusal must pair status 400 with the query wording.
    FUZZ_CHECK(record.error().status == 400 &&
                   record.error().message.starts_with("Failed to deserialize query string: "),
               shown(query) + "\n" + record.error().message);
    return;
  }
  const std::string text = query_text(*record);
  const auto again = remote::read_query<Q>(text);
  FUZZ_CHECK(again && fuzz::same_record(*record, *again),
             shown(query) + "\nwritten " + shown(text));
}

template <class T>
void check_body(std::string_view body) {
  const auto record = remote::read_json_body<T>(body);
  if (!record) {
    const auto& r = record.error();
    // Status and wording are tested as pairs, so a 422 with the syntax wording fails too.
    FUZZ_CHECK(
        (r.status == 422 &&
         r.message.starts_with("Failed to deserialize the JSON body into the target type: ")) ||
            (r.status == 400 &&
             r.message.starts_with("Failed to parse the request body as JSON: ")),
        shown(body) + "\n" + r.message);
    return;
  }
  // Spacing and escapes in the body may differ from the written form, so the records are compared
  // and not the texts.
  const std::string written = common::json::compact(fuzz::to_value(*record));
  const auto again = remote::read_json_body<T>(written);
  FUZZ_CHECK(again && fuzz::same_record(*record, *again),
             shown(body) + "\nwritten " + shown(written));
}

// Flips each ASCII letter, so mixed case changes throughout: "Text/JSON" becomes "tEXT/json".
// Other bytes, those of UTF-8 sequences included, stay as they are.
std::string swap_ascii_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  }
  return out;
}

// An absent header arrives as a null pointer and must not count as JSON.
void check_content_type(const remote::HeaderMap& headers) {
  const std::string* type = headers.find("content-type");
  const bool json = remote::is_json_content_type(type);
  if (!type) {
    FUZZ_CHECK(!json, "");
    return;
  }
  const std::string swapped = swap_ascii_case(*type);
  FUZZ_CHECK(remote::is_json_content_type(&swapped) == json, shown(*type));
}

// The query and body are tried as every record type below, whichever route matched, so an input
// need not name a real route to reach the readers.
void check_request(std::string_view text) {
  const Request r = split_request(text);
  check_route(r.method, r.path);
  const auto m = router().match(r.method, r.path);
  // Without a captured remainder the whole path is decoded instead, so the decoder gets input on
  // every run.
  check_remainder(m.kind == remote::Router::Match::Found && !m.captured.empty()
                      ? std::string_view(m.captured)
                      : r.path);
  check_form(r.query);
  check_query<remote::PathQuery>(r.query);
  check_query<remote::FileQuery>(r.query);
  check_query<remote::BilingualFileQuery>(r.query);
  check_query<remote::SearchQuery>(r.query);
  check_query<remote::ContextPackQuery>(r.query);
  check_query<remote::RecentQuery>(r.query);
  check_query<remote::V1SearchQuery>(r.query);
  check_query<remote::V1AuditQuery>(r.query);
  check_content_type(r.headers);
  check_body<remote::SaveFileRequest>(r.body);
  check_body<remote::SaveBilingualFileRequest>(r.body);
  check_body<remote::CreateRequest>(r.body);
  check_body<remote::RenameRequest>(r.body);
  check_body<remote::DeleteRequest>(r.body);
  check_body<document_kernel::patch::PatchProposalRequest>(r.body);
  check_body<document_kernel::patch::PatchApprovalRequest>(r.body);
  check_body<document_kernel::context_pack::ContextPackBuildRequest>(r.body);
}

}  // namespace

// Builds the route table before the first input, so that input's time bound does not include the
// setup.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router();
  return 0;
}

// With the default bound, an 8 KiB request has 250 + 8 * 20 = 410 ms of CPU time for all the
// checks together.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::run_within_linear_time(fuzz::as_text(data, size), {}, check_request);
  return 0;
}
