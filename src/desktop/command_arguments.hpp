// Reading a command's arguments from the JSON object the page sends, one key at a time in the
// command's order, with the shared strict reader (so a record refuses a field given twice).
//
// Kinds, as C++ types:
//   text            std::string                      missing or null: argument error
//   optional text   std::optional<std::string>       missing or null: absent
//   optional count  std::optional<std::uint64_t>     -1, 2.5, "3": argument error
//   port            std::uint16_t                    70000, "8765": argument error
//   flag            bool
//   record          a type with RecordTraits          object, or array of all its fields
//
// A command's arguments together form an argument record: a struct whose static member
// `fields` lists (key, member) pairs with common::json::field, in the command's order, e.g.
//
//   struct RenameArgs {
//     std::string old_path, new_path;
//     static constexpr auto fields = std::make_tuple(field("oldPath", &RenameArgs::old_path),
//                                                    field("newPath", &RenameArgs::new_path));
//   };
//
// Failure texts: "invalid args `KEY` for command `NAME`: REASON", where REASON is the reader's
// message for the value alone (no position), or "command NAME missing required key KEY".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json_reader.hpp"
#include "common/result.hpp"

namespace desktop {

class CommandArguments {
 public:
  // A value that is not an object offers no keys; text that is not JSON at all makes every
  // argument fail, optional ones included. A key given twice: the last one counts.
  CommandArguments(std::string command, std::string text);

  template <class T>
  common::Result<T> get(std::string_view key) const {
    if (!syntax_error_.empty()) return common::fail(invalid(key, syntax_error_));
    const Member* at = find(key);
    if (!at) {
      if constexpr (common::json::is_optional<T>::value)
        return T{};
      else
        return common::fail(
            invalid(key, "command " + command_ + " missing required key " + std::string(key)));
    }
    // Read as a value taken out of the object: no positions, and an array form with too many
    // elements is a length failure.
    auto value =
        common::json::read_as<T>(std::string_view(text_).substr(at->begin, at->end - at->begin),
                                 common::json::Source::Value);
    if (!value) return common::fail(invalid(key, value.error().message));
    return std::move(*value);
  }

  // Reads every member of an argument record with `get`, in the order of `Args::fields`; the
  // first failure is the answer.
  template <class Args>
  common::Result<Args> decode() const {
    Args out{};
    std::optional<std::string> error;
    auto read = [&](const auto& f) {
      if (error) return;
      using M = std::remove_cvref_t<decltype(out.*(f.member))>;
      auto value = get<M>(f.name);
      if (!value)
        error = std::move(value.error());
      else
        out.*(f.member) = std::move(*value);
    };
    std::apply([&](const auto&... f) { (read(f), ...); }, Args::fields);
    if (error) return common::fail(std::move(*error));
    return out;
  }

  const std::string& command() const { return command_; }

 private:
  struct Member {
    std::string key;
    std::size_t begin = 0, end = 0;  // the value's bytes in text_
  };
  const Member* find(std::string_view key) const;
  std::string invalid(std::string_view key, const std::string& reason) const;

  std::string command_;
  std::string text_;
  std::string syntax_error_;  // set when the text is not JSON
  std::vector<Member> members_;
};

}  // namespace desktop
