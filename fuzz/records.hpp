// Any record the strict reader reads, written back as JSON: fields in declared order, absent
// optionals as null. A record read, written and read again must come back the same.
#pragma once

#include <string>
#include <tuple>
#include <type_traits>

#include "common/json.hpp"

namespace fuzz {

template <class T>
common::json::OrderedValue to_value(const T& value) {
  using common::json::OrderedValue;
  if constexpr (common::json::Record<T>) {
    OrderedValue out = OrderedValue::object();
    std::apply(
        [&](const auto&... f) { ((out[std::string(f.name)] = to_value(value.*(f.member))), ...); },
        common::json::RecordTraits<T>::fields);
    return out;
  } else if constexpr (common::json::is_optional<T>::value) {
    return value ? to_value(*value) : OrderedValue(nullptr);
  } else if constexpr (std::is_enum_v<T>) {
    return common::json::value_of(value);  // the product writes its enums by name (PatchOperation)
  } else {
    return OrderedValue(value);
  }
}

// Records compare through their written form.
template <class T>
bool same_record(const T& a, const T& b) {
  return to_value(a) == to_value(b);
}

}  // namespace fuzz
