/*
 * Decodes the raw text of a request: query pairs, decimal integers, the content type and the URL
 * remainder. parse_form_pairs yields decoded text pairs, which read_query in the header matches to
 * record fields, calling parse_query_integer for the numeric ones. No state is kept, and failures
 * come back as values: a bare detail text for the caller to wrap, or a finished Refusal.
 */
#include "remote/request_records.hpp"

#include "common/text.hpp"

namespace remote {

namespace {

bool is_token_char(unsigned char c) {
  if (c <= 32 || c >= 127) return false;
  static constexpr std::string_view separators = "()<>@,;:\\\"/[]?={}";
  return separators.find(static_cast<char>(c)) == std::string_view::npos;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    // Splitting comes before decoding, so an escaped `%26` or `%3D` stays inside its name or
    // value. Only the first `=` separates: `a=b=c` gives `a` and `b=c`, while `a` alone gives an
    // empty value.
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      const std::string_view name = piece.substr(0, eq);
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
      pairs.emplace_back(common::lossy_utf8(common::percent_decode(name, true)),
                         common::lossy_utf8(common::percent_decode(value, true)));
    }
    start = end + 1;
  }
  return pairs;
}

std::expected<std::uint64_t, std::string> parse_query_integer(std::string_view value) {
  if (value.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = value;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected("invalid digit found in string");
  }
  std::uint64_t n = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With n =
    // 1844674407370955161, a next digit 5 still fits (the maximum, 18446744073709551615) but 6
    // does not. The loop runs on after an overflow so that a later non-digit is still reported as
    // an invalid digit.
    if (n > (UINT64_MAX - d) / 10) overflow = true;
    if (!overflow) n = n * 10 + d;
  }
  if (overflow) return std::unexpected("number too large to fit in target type");
  return n;
}

bool is_json_content_type(const std::string* value) {
  if (!value) return false;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  std::string_view v = *value;
  const std::size_t semi = v.find(';');
  std::string_view essence = v.substr(0, semi);
  while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t'))
    essence.remove_prefix(1);
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t'))
    essence.remove_suffix(1);
  const std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = essence.substr(0, slash);
  // Cut at the first slash only; in `application/json/x` the subtype is `json/x`, which
  // is_token_char then refuses for its slash.
  const std::string_view subtype = essence.substr(slash + 1);
  if (type.empty() || subtype.empty()) return false;
  for (unsigned char c : type)
    if (!is_token_char(c)) return false;
  for (unsigned char c : subtype)
    if (!is_token_char(c)) return false;
  if (!common::equals_ignoring_ascii_case(type, "application")) return false;
  if (common::equals_ignoring_ascii_case(subtype, "json")) return true;
  // The size test demands at least one character before the suffix: `problem+json` passes, a bare
  // `+json` does not.
  return subtype.size() > 5 &&
         common::equals_ignoring_ascii_case(subtype.substr(subtype.size() - 5), "+json");
}

std::expected<std::string, Refusal> read_url_remainder(std::string_view raw) {
  std::string decoded = common::percent_decode(raw, false);
  if (!common::is_valid_utf8(decoded))
    return std::unexpected(Refusal{400, "Invalid URL: Invalid UTF-8 in `path`"});
  return decoded;
}

}  // namespace remote
