// The strict record reader and the generic value parser: a value read, written and read again
// is the same value; what the reader's own syntax check accepts, the value builder accepts too;
// a record the strict reader accepts agrees with the generic value of the same text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "checks.hpp"
#include "common/json.hpp"
#include "records.hpp"

namespace {

using common::json::Source;
using common::json::Value;
using fuzz::shown;

struct Inner {
  std::string name;
  std::optional<std::uint8_t> small;
};

// Every field kind the reader knows, required and optional.
struct Sample {
  std::string text;
  std::optional<bool> flag;
  std::optional<std::uint16_t> count16;
  std::optional<std::uint64_t> count;
  std::optional<std::vector<std::string>> items;
  std::optional<Inner> inner;
};

// Two required fields of different kinds, as most request bodies have.
struct Pair {
  std::uint32_t id;
  Inner inner;
};

}  // namespace

template <>
struct common::json::RecordTraits<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields =
      std::make_tuple(field("name", &Inner::name), field("small", &Inner::small));
};
template <>
struct common::json::RecordTraits<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields =
      std::make_tuple(field("text", &Sample::text), field("flag", &Sample::flag),
                      field("count16", &Sample::count16), field("count", &Sample::count),
                      field("items", &Sample::items), field("inner", &Sample::inner));
};
template <>
struct common::json::RecordTraits<Pair> {
  static constexpr std::string_view name = "Pair";
  static constexpr auto fields =
      std::make_tuple(field("id", &Pair::id), field("inner", &Pair::inner));
};

namespace {

void check_value_round_trip(std::string_view text) {
  common::json::Reader syntax(text);
  bool syntax_ok = true;
  try {
    syntax.skip_value();
  } catch (const common::json::ReadFailure&) {
    syntax_ok = false;
  }
  std::string error;
  const std::optional<Value> value = common::json::parse_value(text, &error);
  FUZZ_CHECK(value.has_value() == syntax_ok, shown(text) + "\nparse_value: " + error);
  const std::optional<Value> single = common::json::parse_single_value(text);
  if (single) FUZZ_CHECK(value && *single == *value, shown(text));
  if (!value) {
    FUZZ_CHECK(!error.empty(), shown(text));
    return;
  }
  const std::string written = common::json::compact(*value);
  const std::optional<Value> again = common::json::parse_single_value(written, &error);
  FUZZ_CHECK(again && *again == *value,
             shown(text) + "\nwritten: " + shown(written) + "\n" + error);
  FUZZ_CHECK(common::json::compact(*again) == written, shown(written));
  const std::optional<Value> from_pretty =
      common::json::parse_single_value(common::json::pretty(*value));
  FUZZ_CHECK(from_pretty && *from_pretty == *value, shown(text));
}

// Whether a generic value holds what the strict reader read: a record by name in object form
// or by position in array form, an absent optional as a missing member or null.
template <class T>
bool agrees(const Value* generic, const T& read) {
  if constexpr (common::json::is_optional<T>::value) {
    if (!read) return !generic || generic->is_null();
    return agrees(generic, *read);
  } else if constexpr (common::json::Record<T>) {
    if (!generic) return false;
    const bool by_position = generic->is_array();
    if (!by_position && !generic->is_object()) return false;
    std::size_t index = 0;
    bool all = true;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const Value* member = nullptr;
                if (by_position) {
                  if (index < generic->size()) member = &(*generic)[index];
                } else if (const auto it = generic->find(std::string(f.name));
                           it != generic->end()) {
                  member = &*it;
                }
                all = all && agrees(member, read.*(f.member));
                ++index;
              }(),
              ...);
        },
        common::json::RecordTraits<T>::fields);
    return all && (!by_position || generic->size() == index);
  } else {
    return generic && *generic == Value(fuzz::to_value(read));
  }
}

template <class T>
void check_reads_back(std::string_view text, Source source) {
  auto read = common::json::read_as<T>(text, source);
  if (!read) {
    FUZZ_CHECK(!read.error().message.empty(), shown(text));
    if (source == Source::Stream)
      FUZZ_CHECK(read.error().message.find(" at line ") != std::string::npos,
                 shown(text) + "\n" + read.error().message);
    return;
  }
  const std::string written = common::json::compact(fuzz::to_value(*read));
  auto again = common::json::read_as<T>(written, source);
  FUZZ_CHECK(again.has_value(), shown(text) + "\nwritten: " + shown(written) + "\n" +
                                    (again ? "" : again.error().message));
  FUZZ_CHECK(fuzz::same_record(*read, *again), shown(text) + "\nwritten: " + shown(written));
  const std::optional<Value> value = common::json::parse_value(text);
  FUZZ_CHECK(agrees(value ? &*value : nullptr, *read), shown(text));
}

void check_all(std::string_view text) {
  check_value_round_trip(text);
  for (Source source : {Source::Stream, Source::Value}) {
    check_reads_back<Sample>(text, source);
    check_reads_back<Pair>(text, source);
  }
  check_reads_back<std::string>(text, Source::Stream);
  check_reads_back<std::uint32_t>(text, Source::Stream);
  check_reads_back<std::vector<std::string>>(text, Source::Stream);
  check_reads_back<std::optional<bool>>(text, Source::Stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every input is also run stretched: two thirds of the executions per second for the same
  // coverage, and a quadratic path inside a short field shows within seconds, not minutes.
  fuzz::run_within_linear_time(fuzz::as_text(data, size), {.stretch_one_in = 1}, check_all);
  return 0;
}
