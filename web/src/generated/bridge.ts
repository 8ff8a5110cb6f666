// The page's typed bridge, written by tools/generate_bridge from the native command table,
// its argument records and the records that cross the channel. Do not edit: change the C++
// and run `bash scripts/generate_bridge.sh`.

export interface CodexAssistantRunRequest {
  workspace: string;
  prompt: string;
  context_markdown: string;
  active_path?: string | null;
  model?: string | null;
  timeout_ms?: number | null;
}

export interface CodexAssistantRunResponse {
  ok: boolean;
  thread_id: string | null;
  turn_id: string | null;
  result_text: string;
  raw_events: unknown[];
  error: string | null;
}

export interface CodexAssistantStatus {
  available: boolean;
  detail: string;
}

export interface CompactDirectory {
  current_path: string;
  current_name: string;
  names: string[];
  dirs: number[];
  modified: number[];
  sizes: number[];
  has_parent: boolean;
  parent_path: string | null;
}

export interface ContentSearchResult {
  path: string;
  name: string;
  display_path: string;
  heading_path: string | null;
  line_start: number;
  line_end: number;
  preview: string;
  score_reason: string;
}

export interface ContextPackChunk {
  path: string;
  heading_path: string | null;
  line_start: number;
  line_end: number;
  modified_time: number;
  score_reason: string;
  text: string;
}

export interface ContextPackRequest {
  root_dir: string;
  query: string;
  token_budget?: number | null;
  limit?: number | null;
  path_filters?: string[] | null;
}

export interface ContextPackResponse {
  query: string;
  root_dir: string;
  token_budget: number;
  chunks: ContextPackChunk[];
}

export interface DirectoryHead {
  listing: DirectoryTree;
  total: number;
}

export interface DirectoryTree {
  current_path: string;
  current_name: string;
  entries: FileEntry[];
  has_parent: boolean;
  parent_path: string | null;
}

export interface FileEntry {
  name: string;
  path: string;
  is_dir: boolean;
  modified: number;
  size: number;
}

export interface FileStampCheck {
  state: "unchanged" | "changed" | "missing";
  stamp: string;
  read_only: boolean;
}

export interface PatchApprovalRequest {
  patch_id: string;
  approve: boolean;
}

export interface PatchApprovalResponse {
  id: string;
  status: "applied" | "rejected";
  path: string;
  new_path: string | null;
}

export interface PatchPreview {
  before: string | null;
  after: string | null;
}

export interface PatchProposalRequest {
  operation: "create" | "update" | "delete" | "rename";
  path: string;
  content?: string | null;
  expected_content?: string | null;
  new_path?: string | null;
  reason?: string | null;
}

export interface PathSuggestion {
  name: string;
  path: string;
  is_dir: boolean;
  display_path: string;
  source: string;
}

export interface PathTypeReport {
  exists: boolean;
  path_type: string;
  resolved_path: string;
}

export interface PendingPatch {
  id: string;
  operation: "create" | "update" | "delete" | "rename";
  path: string;
  new_path: string | null;
  reason: string | null;
  status: string;
  created_at: number;
  summary: string;
  preview: PatchPreview;
}

export interface RemoteStatus {
  running: boolean;
  port: number;
  pin: string;
  workspace: string;
  allow_all_files: boolean;
  bind_lan: boolean;
  ips: string[];
}

export interface SearchIndexStatus {
  state: string;
  file_count: number;
  stale_count: number;
  last_scan_time: number | null;
  source: string;
}

export interface StampedFile {
  content: string;
  stamp: string;
  read_only: boolean;
}

export interface UpdateInfo {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

export interface Commands {
  approve_document_patch: { args: { rootDir: string; request: PatchApprovalRequest }; result: PatchApprovalResponse };
  check_file_stamp: { args: { path: string; stamp: string }; result: FileStampCheck };
  codex_assistant_run: { args: { request: CodexAssistantRunRequest }; result: CodexAssistantRunResponse };
  codex_assistant_status: { args: Record<string, never>; result: CodexAssistantStatus };
  convert_en_to_jp: { args: { enContent: string; engine: string; apiKey: string }; result: string };
  convert_jp_to_en: { args: { jpContent: string; existingEnContent: string; engine: string; apiKey: string }; result: string };
  create_context_pack: { args: { request: ContextPackRequest }; result: ContextPackResponse };
  create_new_directory: { args: { parentDir: string; name: string }; result: string };
  create_new_file: { args: { parentDir: string; name: string }; result: string };
  delete_item: { args: { path: string }; result: null };
  get_cli_args: { args: Record<string, never>; result: string | null };
  get_directory_compact: { args: { dirPath: string }; result: CompactDirectory };
  get_directory_entries: { args: { dirPath: string }; result: DirectoryTree };
  get_directory_head: { args: { dirPath: string; sortKey: "name" | "date" | "size"; sortDirection: "asc" | "desc"; locale: string; count: number }; result: DirectoryHead };
  get_flat_files: { args: { dirPath: string }; result: FileEntry[] };
  get_parent_path: { args: { filePath: string }; result: string | null };
  get_recent_files: { args: { dirPath: string; limit?: number | null }; result: FileEntry[] };
  get_remote_server_status: { args: Record<string, never>; result: RemoteStatus };
  get_search_index_status: { args: { rootDir: string }; result: SearchIndexStatus };
  open_in_terminal: { args: { dirPath: string }; result: null };
  propose_document_patch: { args: { rootDir: string; request: PatchProposalRequest }; result: PendingPatch };
  read_bilingual_file: { args: { path: string; engine: string; apiKey: string }; result: string };
  read_clipboard_text: { args: Record<string, never>; result: string | null };
  read_file_content: { args: { path: string }; result: string };
  read_file_with_stamp: { args: { path: string }; result: StampedFile };
  read_secret: { args: { name: string }; result: string | null };
  rebuild_search_index: { args: { rootDir: string }; result: SearchIndexStatus };
  rename_item: { args: { oldPath: string; newPath: string }; result: null };
  resolve_path_type: { args: { inputPath: string; baseDir?: string | null }; result: PathTypeReport };
  reveal_in_folder: { args: { path: string }; result: null };
  search_content_entries: { args: { rootDir: string; query: string; limit?: number | null }; result: ContentSearchResult[] };
  search_path_entries: { args: { rootDir: string; query: string; limit?: number | null }; result: PathSuggestion[] };
  select_file_dialog: { args: Record<string, never>; result: string | null };
  select_folder_dialog: { args: Record<string, never>; result: string | null };
  sparkle_check_for_updates: { args: Record<string, never>; result: null };
  start_remote_server: { args: { port: number; pin: string; workspace: string; allowAllFiles: boolean; bindLan: boolean }; result: string[] };
  stop_remote_server: { args: Record<string, never>; result: null };
  suggest_path_entries: { args: { inputPath: string; baseDir?: string | null; limit?: number | null }; result: PathSuggestion[] };
  update_remote_workspace: { args: { workspace: string; allowAllFiles: boolean }; result: null };
  write_bilingual_file: { args: { path: string; jpContent: string; engine: string; apiKey: string; expectedStamp?: string | null }; result: string | null };
  write_file_content: { args: { path: string; content: string; expectedStamp?: string | null }; result: string | null };
  write_secret: { args: { name: string; value: string }; result: null };
  "plugin:opener|open_url": { args: { url: string }; result: null };
  "plugin:opener|reveal_item_in_dir": { args: { path: string }; result: null };
  "plugin:updater|check": { args: Record<string, never>; result: UpdateInfo | null };
  "plugin:updater|download": { args: { rid: number }; result: null };
  "plugin:updater|download_and_install": { args: { rid: number }; result: null };
  "plugin:updater|install": { args: { rid: number }; result: null };
  "plugin:process|exit": { args: { code?: number | null }; result: null };
  "plugin:process|restart": { args: Record<string, never>; result: null };
  "plugin:process|sync": { args: Record<string, never>; result: null };
}

export interface Events {
  "file-changed-externally": string;
  "open-file-event": string;
  "menu-open-file": null;
  "menu-open-folder": null;
  "menu-save-file": null;
}
