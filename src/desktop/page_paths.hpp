// How the window's custom scheme names the embedded page's files: velmora://app/<path> is
// the file "/<path>" of the page's build output, served with the content type of its
// extension.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// "/index.html" for velmora://app/index.html (query and fragment dropped, escapes decoded);
// "/index.html" also for velmora://app/; nothing for another scheme or host, or a path that
// climbs with "..".
std::optional<std::string> asset_path_for_url(std::string_view url);

// By extension, in any letter case; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

}  // namespace desktop
