// The clipboard's text, read for the page: the web view refuses the page's own clipboard reads.
// Asynchronous: `done` runs later on the main thread with the text (lossy UTF-8), or nothing
// when the clipboard holds none or its owner did not answer (GTK tells them apart no further).
#pragma once

#include "desktop/platform.hpp"

namespace platform {

void read_clipboard(desktop::ClipboardDone done);

}  // namespace platform
