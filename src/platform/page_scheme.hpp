// The page's own scheme: velmora://app/<path> serves the embedded page's file at that path,
// decompressed, with the content type of its extension, the page's content-security policy,
// nosniff and no-cache; any other path is 404 "Not Found", a file that cannot be decompressed
// 500 with the reason. The scheme counts as secure and CORS-enabled, like https.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace platform {

// Serves the scheme in every view of `context`. An empty policy sends no policy header.
void register_page_scheme(WebKitWebContext* context, std::string content_security_policy);

}  // namespace platform
