// Records: the one field list a record type declares, from which the strict reader
// (common/json_reader.hpp) reads it and `to_json` (common/json.hpp) writes it. A record type
// opts in by specialising `RecordTraits`:
//
//   template <> struct common::json::RecordTraits<SaveFileRequest> {
//     static constexpr std::string_view name = "SaveFileRequest";
//     static constexpr auto fields = std::make_tuple(
//         field("path", &SaveFileRequest::path), field("content", &SaveFileRequest::content));
//   };
//
// Field types the reader takes: std::string, bool, unsigned integers, std::vector<std::string>,
// nested records, std::map<std::string, any of these> (an object with free keys),
// std::optional<any of these> (optional fields; everything else is required), and any type with
// an ADL `read_json_value(common::json::Reader&, T&)` overload (see PatchOperation). The writer
// also takes signed integers, lists of any field type and generic values; a record that is only
// ever written may use them.
//
// Headers that declare records include this one: it needs no JSON library at all.
#pragma once

#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/json_fwd.hpp"

namespace common::json {

template <class T>
struct RecordTraits;  // specialise per record type

template <class T, class M>
struct Field {
  std::string_view name;
  M T::*member;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
  return {name, member};
}

template <class T>
concept Record = requires {
  RecordTraits<T>::fields;
};

// An enumeration written as one of its names: specialise with `names`, one per enumerator in
// declaration order, so that `names[static_cast<std::size_t>(value)]` is the value's name.
template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires {
  EnumNames<E>::names;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

// The reader, for custom field readers declared beside their type.
class Reader;

// Writes a record as an object in field order, or a list as an array (see common/json.hpp,
// which holds the definitions; the caller needs it anyway to use the value). Modules bring
// `to_json` into their namespace with a using-declaration, so `to_json(record)` reads the same
// everywhere.
template <Record T>
OrderedValue to_json(const T& record);
template <class T>
OrderedValue to_json(const std::vector<T>& items);
// Any value a record field may hold, written as that field would be.
template <class M>
OrderedValue value_of(const M& value);

}  // namespace common::json
