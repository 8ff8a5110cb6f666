// The open-file and choose-folder dialogs: GtkFileChooserNative, modal to the window and
// asynchronous. `done` runs later on the main thread with the chosen path as text (lossy
// UTF-8), or nothing when the person cancelled.
#pragma once

#include <gtk/gtk.h>

#include "desktop/platform.hpp"

namespace platform {

// Shows Markdown and text files (.md, .markdown, .txt, in any letter case).
void choose_markdown_file(GtkWindow* parent, desktop::DialogDone done);
void choose_folder(GtkWindow* parent, desktop::DialogDone done);

}  // namespace platform
