// Rows of the command table for the index, context-pack and patch commands: all jobs.
#include <string>

#include "desktop/command_table.hpp"
#include "files/index_operations.hpp"
#include "desktop/patch_commands.hpp"

namespace desktop {

using common::fail;
using JobResult = common::Result<CommandTable::JobBody>;
using files::ContextPackRequest;

void add_index_commands(CommandTable& table) {
  table.add_job("get_search_index_status", [](const CommandArguments& a) -> JobResult {
    auto root = a.get<std::string>("rootDir");
    if (!root) return fail(root.error());
    return [root = std::move(*root)] { return record_reply(files::get_search_index_status(root)); };
  });

  table.add_job("rebuild_search_index", [](const CommandArguments& a) -> JobResult {
    auto root = a.get<std::string>("rootDir");
    if (!root) return fail(root.error());
    return [root = std::move(*root)] { return record_reply(files::rebuild_search_index(root)); };
  });

  table.add_job("create_context_pack", [](const CommandArguments& a) -> JobResult {
    auto request = a.get<ContextPackRequest>("request");
    if (!request) return fail(request.error());
    return [request = std::move(*request)]() mutable {
      return record_reply(files::create_context_pack(std::move(request)));
    };
  });
}

void add_patch_commands(CommandTable& table) {
  namespace patch = document_kernel::patch;
  table.add_job("propose_document_patch", [](const CommandArguments& a) -> JobResult {
    auto root = a.get<std::string>("rootDir");
    if (!root) return fail(root.error());
    auto request = a.get<patch::PatchProposalRequest>("request");
    if (!request) return fail(request.error());
    return [root = std::move(*root), request = std::move(*request)]() mutable -> CommandReply {
      auto pending = propose_document_patch(std::move(root), std::move(request));
      if (!pending) return fail(pending.error());
      return json_reply(to_json(*pending));
    };
  });

  table.add_job("approve_document_patch", [](const CommandArguments& a) -> JobResult {
    auto root = a.get<std::string>("rootDir");
    if (!root) return fail(root.error());
    auto request = a.get<patch::PatchApprovalRequest>("request");
    if (!request) return fail(request.error());
    return [root = std::move(*root), request = std::move(*request)]() mutable -> CommandReply {
      auto decided = approve_document_patch(std::move(root), std::move(request));
      if (!decided) return fail(decided.error());
      return json_reply(to_json(*decided));
    };
  });
}

}  // namespace desktop
