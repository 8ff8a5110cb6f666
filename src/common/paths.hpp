// Path helpers shared by the workspace sandbox and the desktop commands.
#pragma once

#include <filesystem>

namespace common {

// Lexical normalisation, left to right over the components: "/" starts the result, "." is
// dropped, ".." removes the last component added so far (nothing at "/" or on an empty result),
// any other name is appended. Repeated and trailing separators disappear. Symbolic links are not
// consulted, so a ".." after a link removes the link's own name.
//   /a/./b/../c/ -> /a/c    /.. -> /    ../x -> x    a/.. -> (empty)
std::filesystem::path normalize_path(const std::filesystem::path& path);

// The document test: the extension of the final name (text after its last "."; a name whose
// only "." is its first character has none), lower-cased, is "md", "markdown" or "txt".
// An extension that is not valid UTF-8 is no document.
bool is_browser_document_file(const std::filesystem::path& path);

}  // namespace common
