/*
 * Scans a call's argument text once and records where each top-level value lies, so that `get` can
 * later decode just the bytes of the key it wants.
 */
#include "desktop/command_arguments.hpp"

namespace desktop {

using common::json::Reader;
using common::json::ReadFailure;

CommandArguments::CommandArguments(std::string command, std::string text)
    : command_(std::move(command)), text_(std::move(text)) {
  // Reads the member, since `text` has been moved from; the recorded offsets index `text_`. In
  // {"a": 1} the value of `a` is bytes 6 to 7, end excluded.
  Reader r(text_);
  try {
    if (r.peek_token() == '{') {
      r.bump();
      r.enter();
      bool first = true;
      while (auto key = common::json::detail::next_key(r, first)) {
        first = false;
        common::json::detail::object_colon(r);
        r.peek_token();
        const std::size_t begin = r.position();
        r.skip_value();
        members_.push_back({std::move(*key), begin, r.position()});
      }
      r.leave();
    } else {
      r.skip_value();
    }
  } catch (ReadFailure& failure) {
    // Keys found before the break are dropped too.
    members_.clear();
    syntax_error_ = "the arguments are not JSON: " + failure.error.message;
  }
}

const CommandArguments::Member* CommandArguments::find(std::string_view key) const {
  // Walking backwards meets the last duplicate first.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it)
    if (it->key == key) return &*it;
  return nullptr;
}

std::string CommandArguments::invalid(std::string_view key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
}

}  // namespace desktop
