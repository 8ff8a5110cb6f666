// Rows of the command table for the index, context-pack and patch commands: all jobs.
#include <string>
#include <tuple>

#include "common/json.hpp"
#include "desktop/command_table.hpp"
#include "desktop/patch_commands.hpp"
#include "files/index_operations.hpp"

namespace desktop {

namespace patch = document_kernel::patch;
using common::json::field;

namespace {

// Serves both the status and the rebuild row, which need nothing but the folder.
struct RootArgs {
  std::string root_dir;
  static constexpr auto fields = std::make_tuple(field("rootDir", &RootArgs::root_dir));
};

// The whole request sits under one key, "request", so its own fields are nested one level deeper
// in the call's arguments.
struct ContextPackArgs {
  files::ContextPackRequest request;
  static constexpr auto fields = std::make_tuple(field("request", &ContextPackArgs::request));
};

// A patch command's folder and its request record.
template <class Request>
struct PatchArgs {
  // The folder is listed before the request, so when both are bad the folder's error is the one
  // reported, for either patch command.
  std::string root_dir;
  Request request;
  static constexpr auto fields = std::make_tuple(field("rootDir", &PatchArgs::root_dir),
                                                 field("request", &PatchArgs::request));
};

}  // namespace

void add_index_commands(CommandTable& table) {
  table.add_job<RootArgs>("get_search_index_status",
                          [](RootArgs a) { return files::get_search_index_status(a.root_dir); });
  table.add_job<RootArgs>("rebuild_search_index",
                          [](RootArgs a) { return files::rebuild_search_index(a.root_dir); });
  table.add_job<ContextPackArgs>("create_context_pack", [](ContextPackArgs a) {
    // The lambda owns its arguments by value and does not use them again, so the request can be
    // moved instead of copied.
    return files::create_context_pack(std::move(a.request));
  });
}

void add_patch_commands(CommandTable& table) {
  using ProposeArgs = PatchArgs<patch::PatchProposalRequest>;
  using ApproveArgs = PatchArgs<patch::PatchApprovalRequest>;
  table.add_job<ProposeArgs>("propose_document_patch", [](ProposeArgs a) {
    // The two moves take different members of the record, so the order in which the arguments are
    // evaluated does not matter.
    return propose_document_patch(std::move(a.root_dir), std::move(a.request));
  });
  table.add_job<ApproveArgs>("approve_document_patch", [](ApproveArgs a) {
    return approve_document_patch(std::move(a.root_dir), std::move(a.request));
  });
}

}  // namespace desktop
