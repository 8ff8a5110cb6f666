// JSON at every boundary (command bridge, HTTP, MCP, coding agent) goes through this module:
//   common/json_fwd.hpp     the value types by name, and compact and pretty writing
//   common/record.hpp       the field list each record declares, once
//   common/json_reader.hpp  the strict record reader
//   common/json.hpp         (this file) everything, with nlohmann's full header: generic values
//                           and their parsers, and `to_json` for records
// Headers include the lightest of these that serves them; source files that build, parse or
// write values include this one.
//
// Writing: records are nlohmann::ordered_json objects written by `to_json` from the field list
// their RecordTraits declare (absent optionals as null); generic values built on the spot are
// nlohmann::json, whose keys are sorted. `compact` and `pretty` never escape non-ASCII
// characters.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_fwd.hpp"
#include "common/json_reader.hpp"
#include "common/record.hpp"

namespace common::json {

// Parses a generic value (for protocol envelopes). Duplicate keys: the last wins. Depth is
// capped like the record reader. Failure text is a plain syntax message.
std::optional<Value> parse_value(std::string_view text, std::string* error = nullptr);
// As parse_value, but the text must hold exactly one value: anything but white space after it
// is refused with "trailing characters at line L column C" (line-delimited protocols).
std::optional<Value> parse_single_value(std::string_view text, std::string* error = nullptr);

// ---------------------------------------------------------------------------------------------
// Record writer: every record is written from the field list its RecordTraits declare, as an
// object with the members in that order. Field values: texts, flags and numbers as themselves,
// absent optionals as null, lists as arrays, nested records as objects, named enumerations
// (EnumNames) as their names, generic values copied, and any other type through a
// `to_json(const T&)` of its own found by argument-dependent lookup.

namespace detail {

template <class M>
OrderedValue field_value(const M& value) {
  if constexpr (is_optional<M>::value) {
    return value ? field_value(*value) : OrderedValue(nullptr);
  } else if constexpr (is_vector<M>::value || Record<M>) {
    return to_json(value);
  } else if constexpr (NamedEnum<M>) {
    return std::string(EnumNames<M>::names[static_cast<std::size_t>(value)]);
  } else if constexpr (requires {
                         { to_json(value) } -> std::same_as<OrderedValue>;
                       }) {
    return to_json(value);
  } else {
    return OrderedValue(value);
  }
}

}  // namespace detail

template <Record T>
OrderedValue to_json(const T& record) {
  OrderedValue out = OrderedValue::object();
  std::apply(
      [&](const auto&... f) {
        ((out[std::string(f.name)] = detail::field_value(record.*(f.member))), ...);
      },
      RecordTraits<T>::fields);
  return out;
}

template <class T>
OrderedValue to_json(const std::vector<T>& items) {
  OrderedValue out = OrderedValue::array();
  for (const T& item : items) out.push_back(detail::field_value(item));
  return out;
}

template <class M>
OrderedValue value_of(const M& value) {
  return detail::field_value(value);
}

}  // namespace common::json
