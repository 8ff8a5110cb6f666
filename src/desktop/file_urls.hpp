// Documents handed to the running application by the system arrive as URLs. Only file URLs
// whose host is empty or "localhost" name a local path; the path is the percent-decoded
// segments joined with "/" after a leading "/", turned into text lossily.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// The path text of a usable file URL, or nothing. A segment that decodes to a "/" (from %2F)
// or a NUL byte (from %00) makes the URL unusable: it would name another path.
std::optional<std::string> path_from_file_url(std::string_view url);

}  // namespace desktop
