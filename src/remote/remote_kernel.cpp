/*
 * Builds a document kernel from a snapshot of the server state taken on each call, so a changed
 * workspace or all-files flag takes effect on the next one; a missing state or a failed workspace
 * ends in a refusal.
 */
#include "remote/remote_kernel.hpp"

#include "remote/boundary.hpp"
#include "remote/state.hpp"

namespace remote {

std::expected<document_kernel::DocumentKernel, Refusal> remote_kernel() {
  auto state = snapshot_server_state();
  if (!state) return std::unexpected(Refusal{500, "Server workspace not set"});
  auto workspace = document_kernel::workspace::Workspace::create(
      default_remote_root(state->workspace, state->allow_all_files), state->allow_all_files);
  if (!workspace) return std::unexpected(Refusal{400, workspace.error()});
  return document_kernel::DocumentKernel(std::move(*workspace));
}

}  // namespace remote
