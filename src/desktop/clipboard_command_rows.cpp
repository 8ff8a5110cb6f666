// The row of the command table that reads the system clipboard for the page: the web view
// refuses a page's own clipboard reads, so "ペースト" in the editors goes through here.
#include "desktop/command_table.hpp"

namespace desktop {

void add_clipboard_commands(CommandTable& table) {
  // Answers when the clipboard's owner has answered; the event loop goes on meanwhile.
  table.add_main_deferred("read_clipboard_text", [&table](const CommandArguments&, Reply reply) {
    table.platform().read_clipboard_text(
        [reply = std::move(reply)](common::Result<std::optional<std::string>> text) mutable {
          if (!text) return reply.send(common::fail(text.error()));
          reply.send(optional_text_reply(*text));
        });
  });
}

}  // namespace desktop
