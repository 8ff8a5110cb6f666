// The types of what crosses the page's channel: each command's argument object and answer, and
// each event's payload. They are read off the C++ types themselves (RecordTraits field lists,
// argument records, EnumNames), so the page's typed bridge, which tools/generate_bridge writes
// from them, cannot drift from what the native side reads and writes.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/json_fwd.hpp"
#include "common/record.hpp"

namespace desktop {

struct BridgeMember;

struct BridgeType {
  enum class Kind { text, number, flag, null, any, list, optional, map, names, record };
  Kind kind = Kind::any;
  std::string name;                   // record: its RecordTraits name; empty for argument records
  std::vector<std::string> names;     // names: the texts an enumeration is written as
  std::vector<BridgeMember> members;  // record: its fields in declared order
  std::vector<BridgeType> element;    // list, optional, map: the one element type

  friend bool operator==(const BridgeType&, const BridgeType&) = default;
};

struct BridgeMember {
  std::string key;
  BridgeType type;

  friend bool operator==(const BridgeMember&, const BridgeMember&) = default;
};

// A command's argument object (a record without a name) and its answer.
struct CommandSignature {
  BridgeType args;
  BridgeType result;
};

// An argument record: a struct whose static `fields` lists (key, member) pairs (see
// desktop/command_arguments.hpp).
template <class T>
concept ArgumentRecord = requires {
  T::fields;
};

template <class T>
BridgeType bridge_type();

namespace detail {

template <class F>
struct field_member;
template <class T, class M>
struct field_member<common::json::Field<T, M>> {
  using type = M;
};

template <class T>
struct string_map : std::false_type {};
template <class T>
struct string_map<std::map<std::string, T>> : std::true_type {};

inline BridgeType plain(BridgeType::Kind kind) {
  BridgeType out;
  out.kind = kind;
  return out;
}

template <class Fields>
BridgeType record_type(std::string name, const Fields& fields) {
  BridgeType out = plain(BridgeType::Kind::record);
  out.name = std::move(name);
  std::apply(
      [&](const auto&... f) {
        (out.members.push_back(
             {std::string(f.name),
              bridge_type<typename field_member<std::remove_cvref_t<decltype(f)>>::type>()}),
         ...);
      },
      fields);
  return out;
}

inline BridgeType wrap(BridgeType::Kind kind, BridgeType element) {
  BridgeType out = plain(kind);
  out.element.push_back(std::move(element));
  return out;
}

template <class>
inline constexpr bool unsupported = false;

}  // namespace detail

template <class T>
BridgeType bridge_type() {
  using Kind = BridgeType::Kind;
  namespace json = common::json;
  if constexpr (std::is_void_v<T> || std::is_same_v<T, std::nullptr_t>) {
    return detail::plain(Kind::null);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return detail::plain(Kind::text);
  } else if constexpr (std::is_same_v<T, bool>) {
    return detail::plain(Kind::flag);
  } else if constexpr (std::is_arithmetic_v<T>) {
    return detail::plain(Kind::number);
  } else if constexpr (std::is_same_v<T, json::Value> || std::is_same_v<T, json::OrderedValue>) {
    return detail::plain(Kind::any);
  } else if constexpr (json::is_optional<T>::value) {
    return detail::wrap(Kind::optional, bridge_type<typename T::value_type>());
  } else if constexpr (json::is_vector<T>::value) {
    return detail::wrap(Kind::list, bridge_type<typename T::value_type>());
  } else if constexpr (detail::string_map<T>::value) {
    return detail::wrap(Kind::map, bridge_type<typename T::mapped_type>());
  } else if constexpr (json::NamedEnum<T>) {
    BridgeType out = detail::plain(Kind::names);
    for (auto name : json::EnumNames<T>::names) out.names.emplace_back(name);
    return out;
  } else if constexpr (json::Record<T>) {
    using Traits = json::RecordTraits<T>;
    return detail::record_type(std::string(Traits::name), Traits::fields);
  } else if constexpr (ArgumentRecord<T>) {
    return detail::record_type({}, T::fields);
  } else {
    static_assert(detail::unsupported<T>, "a type the page's bridge cannot declare");
  }
}

template <class Args, class Result>
CommandSignature command_signature() {
  return {bridge_type<Args>(), bridge_type<Result>()};
}

}  // namespace desktop
