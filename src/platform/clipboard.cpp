#include "platform/clipboard.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "common/text.hpp"

namespace platform {

void read_clipboard(desktop::ClipboardDone done) {
  GtkClipboard* clipboard =
      gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_text(
      clipboard,
      +[](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<desktop::ClipboardDone> done(static_cast<desktop::ClipboardDone*>(data));
        // GTK gives no text both for an empty clipboard and for one whose owner did not answer.
        std::optional<std::string> value;
        if (text) value = common::lossy_utf8(text);
        (*done)(std::move(value));
      },
      new desktop::ClipboardDone(std::move(done)));
}

}  // namespace platform
