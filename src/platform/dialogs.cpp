/*
 * Opens a native GTK chooser for a file or a folder and reports the choice through a callback.
 * Both public functions only build the chooser and pass it to one helper, which shows it and
 * returns at once. The callback waits on the heap until the response arrives.
 */
#include "platform/dialogs.hpp"

#include <memory>
#include <optional>
#include <string>

#include "common/text.hpp"
#include "platform/gobject_ref.hpp"

namespace platform {

namespace {

// Shows the chooser, which holds its own reference until it has answered.
void show_file_chooser(GtkFileChooserNative* native, desktop::DialogDone done) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  g_signal_connect(
      native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        // Takes the callback back from the heap, so it is freed after this one answer.
        std::unique_ptr<desktop::DialogDone> done(static_cast<desktop::DialogDone*>(data));
        const auto chooser = adopt_ref(dialog);
        std::optional<std::string> path;
        if (response == GTK_RESPONSE_ACCEPT) {
          // GTK gives a null name when the choice has no local path; the caller then gets nothing,
          // as after a cancel.
          if (GText name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))})
            path = common::lossy_utf8(name.get());
        }
        (*done)(std::move(path));
      }),
      new desktop::DialogDone(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

void choose_markdown_file(GtkWindow* parent, desktop::DialogDone done) {
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "マークダウン・テキスト");
  // Glob patterns are case-sensitive: spell each extension in both cases.
  for (const char* pattern : {"*.[Mm][Dd]", "*.[Mm][Aa][Rr][Kk][Dd][Oo][Ww][Nn]", "*.[Tt][Xx][Tt]"})
    gtk_file_filter_add_pattern(filter, pattern);
  // The chooser takes over the filter's floating reference, so it needs no release here.
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(native), filter);
  show_file_chooser(native, std::move(done));
}

void choose_folder(GtkWindow* parent, desktop::DialogDone done) {
  show_file_chooser(gtk_file_chooser_native_new(
                        nullptr, parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr),
                    std::move(done));
}

}  // namespace platform
