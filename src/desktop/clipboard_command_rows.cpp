// The row of the command table that reads the system clipboard for the page: the web view
// refuses a page's own clipboard reads, so "ペースト" in the editors goes through here.
#include <optional>
#include <string>

#include "common/json.hpp"
#include "desktop/command_table.hpp"

namespace desktop {

void add_clipboard_commands(CommandTable& table) {
  // Answers when the clipboard's owner has answered; the event loop goes on meanwhile.
  using Text = std::optional<std::string>;
  table.add_main_deferred<NoArgs, Text>(
      "read_clipboard_text", [&table](NoArgs, Answer<Text> answer) {
        table.platform().read_clipboard_text(
            [answer = std::move(answer)](common::Result<Text> text) mutable { answer.send(text); });
      });
}

}  // namespace desktop
