// The document kernel over the served root, built anew for each document-API request: the
// kernel's own sandbox then checks every path of the request.
#pragma once

#include <expected>

#include "document_kernel/kernel.hpp"
#include "remote/http_types.hpp"

namespace remote {

// 500 "Server workspace not set" without a server state; 400 with the sandbox's text when the
// root (the workspace, or HOME in all-files mode without one) cannot be served.
std::expected<document_kernel::DocumentKernel, Refusal> remote_kernel();

}  // namespace remote
