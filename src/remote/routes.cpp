#include "remote/routes.hpp"

#include "remote/document_api.hpp"
#include "remote/file_api.hpp"

namespace remote {

// Registered in this order as the handlers land (scope in brackets):
//    1 GET  /api/status                      [read]   api_status
//    2 GET  /api/tree                        [read]   api_get_tree            PathQuery
//    3 GET  /api/file                        [read]   api_get_file            FileQuery
//      POST /api/file                        [write]  api_save_file           SaveFileRequest
//    4 GET  /api/file/bilingual              [read]   api_get_bilingual_file  BilingualFileQuery
//      POST /api/file/bilingual              [write]  api_save_bilingual_file
//      SaveBilingualFileRequest
//    5 POST /api/create                      [write]  api_create_item         CreateRequest
//    6 POST /api/rename                      [write]  api_rename_item         RenameRequest
//    7 POST /api/delete                      [delete] api_delete_item         DeleteRequest
//    8 GET  /api/search                      [read]   api_search              SearchQuery
//    9 GET  /api/context-pack                [read]   api_context_pack        ContextPackQuery
//   10 GET  /api/recent                      [read]   api_recent              RecentQuery
//   11 GET  /api/v1/status                   [read]   api_v1_status
//   12 GET  /api/v1/tree                     [read]   api_v1_tree             PathQuery
//   13 GET  /api/v1/docs                     [read]   api_v1_get_doc          FileQuery
//      POST /api/v1/docs                     [write]  api_v1_propose_patch    PatchProposalRequest
//   14 GET  /api/v1/docs/*path               [read]   api_v1_get_doc_by_path  (remainder)
//   15 GET  /api/v1/search                   [read]   api_v1_search           V1SearchQuery
//   16 POST /api/v1/context-pack             [read]   api_v1_context_pack ContextPackBuildRequest
//   17 GET  /api/v1/recent                   [read]   api_v1_recent           RecentQuery
//   18 POST /api/v1/patches                  [write]  api_v1_propose_patch    PatchProposalRequest
//   19 POST /api/v1/approve                  [admin]  api_v1_approve_patch    PatchApprovalRequest
//   20 GET  /api/v1/audit                    [admin]  api_v1_audit            V1AuditQuery
Router remote_router(common::Runtime& runtime) {
  Router router;
  add_file_api_routes(router, runtime);      // 1 to 10
  add_document_api_routes(router, runtime);  // 11 to 20
  return router;
}

}  // namespace remote
