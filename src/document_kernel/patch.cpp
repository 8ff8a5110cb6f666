/*
 * Holds proposed file changes in memory until someone decides on them, then carries out the
 * approved ones inside the workspace. propose_patch validates a request, builds its preview and
 * stores it under a new id without touching the target; approve_patch takes the entry out by that
 * id and either drops it or passes it to apply_stored_patch. Since the disk may have changed in
 * between, applying resolves the paths again and works through opened folders rather than path
 * text. The store, the id counter and the test hook are shared by the whole process. Decisions and
 * stored proposals are recorded in the audit log after the store's lock is released.
 */
#include "document_kernel/patch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>

#include "common/file_io.hpp"
#include "common/io_error.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "document_kernel/audit.hpp"
#include "document_kernel/workspace.hpp"

namespace fs = std::filesystem;

namespace document_kernel::patch {

using common::fail;
using common::Result;
using workspace::Workspace;

// Tells apart proposals made within the same second; being atomic, it gives concurrent callers
// different numbers without the store's mutex.
std::atomic<std::uint64_t> PATCH_SEQUENCE{1};

namespace {

constexpr const char* kNotDocumentText = "Patch target must be a Markdown or text document";
constexpr const char* kContentRequiredText = "Patch content is required";
constexpr const char* kRenameRequiresNewPathText = "Rename requires new_path";
constexpr const char* kNotFoundText = "Patch proposal not found";
constexpr const char* kCreateExistsText = "Create target already exists";
constexpr const char* kContentMismatchText = "Current file content does not match expected_content";
constexpr const char* kDeleteFilesOnlyText = "Patch delete only supports files";
constexpr const char* kRenameMissingNewPathText = "Rename patch missing new_path";
constexpr const char* kRenameTargetExistsText = "Rename target already exists";

// The store's mutex is held only to insert or remove one entry: never during file-system work
// and never together with the audit log's. Map insertion and node extraction leave the map
// intact when they throw, so a failing holder costs nothing but its own entry (no poisoning).
struct PatchStore {
  std::mutex mutex;
  std::map<std::string, StoredPatch> patches;
  // Has to change under the same lock as `patches`, by the same amount on insertion and removal,
  // or the bound checked in propose_patch drifts.
  std::size_t bytes = 0;  // stored_bytes summed over `patches`
};

// The text a stored proposal holds; the store's bound counts it.
std::size_t stored_bytes(const StoredPatch& patch) {
  // An absent text counts as 0. The sum must depend only on fields that stay unchanged while
  // stored, because it is worked out once on insertion and again on removal.
  const auto size = [](const std::optional<std::string>& text) { return text ? text->size() : 0; };
  const PendingPatch& p = patch.pending;
  return p.id.size() + p.path.size() + size(p.new_path) + size(p.reason) + p.summary.size() +
         size(p.preview.before) + size(p.preview.after) + size(patch.content) +
         size(patch.expected_content);
}

PatchStore& PENDING_PATCHES() {
  // Built on first use, with initialization that the language makes thread-safe, so it does not
  // depend on the order in which other globals are set up.
  static PatchStore store;
  return store;
}

std::mutex& apply_hook_mutex() {
  static std::mutex m;
  return m;
}
std::function<void()>& apply_hook() {
  static std::function<void()> hook;
  return hook;
}

// Copies the hook under the lock and calls it after release, so a hook may itself call
// set_apply_hook_for_testing without deadlocking.
void run_apply_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(apply_hook_mutex());
    hook = apply_hook();
  }
  if (hook) hook();
}

std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping round to a huge unsigned number.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// Whether a resolved path names an entry of a folder (the file system's root names none).
bool has_parent_folder(const fs::path& resolved) {
  // "/notes/a.md" passes with the name "a.md"; "/" has no relative part and "/notes/" has an empty
  // name, so both are refused.
  const fs::path name = resolved.filename();
  return resolved.has_relative_path() && !name.empty() && name != "." && name != "..";
}

// Opens the folder of a resolved path. The folder is made canonical and the entry checked
// against the sandbox once more, then the folder is opened beneath the workspace's root by
// that checked path, following no link, so nothing swapped in since the check can lead
// outside what was checked.
Result<common::FileInFolder> open_entry(const Workspace& workspace, const fs::path& resolved) {
  if (!has_parent_folder(resolved)) return fail(workspace::kNoParentText);
  const fs::path name = resolved.filename();
  // Only the parent is made canonical: the entry itself may not exist yet, as with a create or a
  // rename destination, and its name is kept as it stands.
  auto folder = workspace::canonicalize_existing(resolved.parent_path());
  if (!folder) return fail(folder.error());
  if (auto allowed = workspace.ensure_allowed(*folder / name); !allowed)
    return fail(allowed.error());
  auto root = workspace.open_root();
  if (!root) return fail(root.error());
  // Runs between the sandbox check and the opening of the folder, the window in which a test can
  // swap a folder to exercise the link handling.
  run_apply_hook();
  return root->open_folder_of(*folder / name);
}

// The current text of a resolved existing target, read without following links; absent when it
// cannot be read as UTF-8 text for any reason.
std::optional<std::string> read_before_text(const Workspace& workspace, const fs::path& target) {
  // Failures are folded into an absent text because this only feeds the preview: a binary file can
  // still be proposed for deletion or renaming, just without a "before".
  auto entry = open_entry(workspace, target);
  if (!entry) return std::nullopt;
  auto text = common::read_text_file_at(entry->folder.get(), entry->name);
  if (!text) return std::nullopt;
  return std::move(*text);
}

Result<void> apply_create(const Workspace& workspace, const fs::path& target,
                          const StoredPatch& patch) {
  auto entry = open_entry(workspace, target);
  if (!entry) return fail(entry.error());
  // The exclusive create is itself the test for an existing file, so one that appeared after the
  // proposal, or a moment ago, is left alone. An error means the call failed; a false value means
  // the name was taken.
  auto created = common::create_file_exclusive_at(entry->folder.get(), entry->name,
                                                  patch.content.value_or(""));
  if (!created) return fail(created.error());
  if (!*created) return fail(kCreateExistsText);
  return {};
}

Result<void> apply_update(const Workspace& workspace, const fs::path& target,
                          const StoredPatch& patch) {
  auto entry = open_entry(workspace, target);
  if (!entry) return fail(entry.error());
  // Read through the same folder handle that the write uses. The read is needed even without
  // expected_content, so an update fails when the file has vanished or is not readable text.
  auto current = common::read_text_file_at(entry->folder.get(), entry->name);
  if (!current) return fail(current.error());
  // With expected_content "a" and "b" on disk the update is refused and the file stays as it is.
  // Without expected_content the current text is replaced whatever it says.
  if (patch.expected_content && *patch.expected_content != *current)
    return fail(kContentMismatchText);
  return common::write_file_atomic_at(entry->folder.get(), entry->name, patch.content.value_or(""));
}

Result<void> apply_delete(const Workspace& workspace, const StoredPatch& patch) {
  // Resolved anew as an existing path, because the target resolved by apply_stored_patch is
  // allowed to be missing.
  auto existing = workspace.resolve_existing(patch.pending.path);
  if (!existing) return fail(existing.error());
  // The root is a folder, and has no folder of its own beneath itself; the root of the file
  // system has no folder to remove it from, and is a folder anyway.
  if (*existing == workspace.root() || !has_parent_folder(*existing))
    return fail(kDeleteFilesOnlyText);
  auto entry = open_entry(workspace, *existing);
  if (!entry) return fail(entry.error());
  struct stat st {};
  // Looks at the entry itself, so a link put in its place is judged as a link and not by the
  // folder it may point to.
  if (::fstatat(entry->folder.get(), entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(common::last_io_error_text());
  // Gives a folder the clear text; without this test unlinkat would still refuse it, but with a
  // system error text.
  if (S_ISDIR(st.st_mode)) return fail(kDeleteFilesOnlyText);
  // unlinkat without AT_REMOVEDIR never removes a folder and never follows a link.
  if (::unlinkat(entry->folder.get(), entry->name.c_str(), 0) != 0)
    return fail(common::last_io_error_text());
  return {};
}

// The source must exist and the destination need not. Each gets its own folder handle, so the two
// may lie in different folders.
Result<void> apply_rename(const Workspace& workspace, const StoredPatch& patch) {
  auto source = workspace.resolve_existing(patch.pending.path);
  if (!source) return fail(source.error());
  // propose_patch sets new_path for each rename, but apply_stored_patch takes any StoredPatch, so
  // the value is tested before it is dereferenced.
  if (!patch.pending.new_path) return fail(kRenameMissingNewPathText);
  auto destination = workspace.resolve_for_create_or_write(*patch.pending.new_path);
  if (!destination) return fail(destination.error());
  auto from = open_entry(workspace, *source);
  if (!from) return fail(from.error());
  auto to = open_entry(workspace, *destination);
  if (!to) return fail(to.error());
  // Refusing to replace is part of the rename itself, so no separate existence test can go out of
  // date. A false value means that the destination name is taken.
  auto renamed =
      common::rename_noreplace_at(from->folder.get(), from->name, to->folder.get(), to->name);
  if (!renamed) return fail(renamed.error());
  if (!*renamed) return fail(kRenameTargetExistsText);
  return {};
}

}  // namespace

std::string_view operation_name(PatchOperation op) {
  // Uses the enumerator's value as an index, so the names must stand in the order in which the
  // enumerators are declared.
  return common::json::EnumNames<PatchOperation>::names[static_cast<std::size_t>(op)];
}

// An empty function removes the hook, since run_apply_hook skips one that is empty.
void set_apply_hook_for_testing(std::function<void()> hook) {
  std::lock_guard lock(apply_hook_mutex());
  apply_hook() = std::move(hook);
}

Result<PendingPatch> propose_patch(const Workspace& workspace, PatchProposalRequest request) {
  const PatchOperation op = request.operation;
  // A create may name a file that is not there yet; the other operations need one that exists at
  // proposal time.
  auto target = op == PatchOperation::Create
                    ? workspace.resolve_for_create_or_write(request.path)
                    : workspace.resolve_existing(std::string_view(request.path));
  if (!target) return fail(target.error());

  // Only the operations that write text need a document name and content. An empty string counts
  // as content, so emptying a file is a valid update; a missing value is refused.
  if (op == PatchOperation::Create || op == PatchOperation::Update) {
    if (!workspace::is_document_file(*target)) return fail(kNotDocumentText);
    if (!request.content) return fail(kContentRequiredText);
  }

  // Filled for each rename that gets past this block and for no other operation; the summary below
  // relies on that when it dereferences it.
  std::optional<fs::path> destination;
  if (op == PatchOperation::Rename) {
    if (!request.new_path) return fail(kRenameRequiresNewPathText);
    auto resolved = workspace.resolve_for_create_or_write(*request.new_path);
    if (!resolved) return fail(resolved.error());
    destination = std::move(*resolved);
  }

  PatchPreview preview;
  if (op != PatchOperation::Create) preview.before = read_before_text(workspace, *target);
  switch (op) {
    case PatchOperation::Create:
    case PatchOperation::Update:
      preview.after = request.content;
      break;
    case PatchOperation::Delete:
      break;
    case PatchOperation::Rename:
      // A rename leaves the text unchanged, so both sides of the preview match, or both are absent
      // when the file could not be read.
      preview.after = preview.before;
      break;
  }

  const std::string rel = workspace.relative_path(*target);
  std::string summary;
  switch (op) {
    case PatchOperation::Create:
      summary = "Create " + rel;
      break;
    case PatchOperation::Update:
      summary = "Update " + rel;
      break;
    case PatchOperation::Delete:
      summary = "Delete " + rel;
      break;
    case PatchOperation::Rename:
      summary = "Rename " + rel + " to " + workspace.relative_path(*destination);
      break;
  }

  const std::uint64_t seconds = now_seconds();
  // fetch_add returns the value before the increment, so the first proposal gets 1. At second
  // 1700000000 its id is "patch-1700000000-1".
  const std::uint64_t sequence = PATCH_SEQUENCE.fetch_add(1);

  PendingPatch pending;
  pending.id = "patch-" + std::to_string(seconds) + "-" + std::to_string(sequence);
  pending.operation = op;
  pending.path = common::path_text(*target);
  if (destination) pending.new_path = common::path_text(*destination);
  pending.reason = std::move(request.reason);
  pending.status = "pending_approval";
  pending.created_at = seconds;
  pending.summary = std::move(summary);
  pending.preview = std::move(preview);

  // `pending` is copied because it is also the return value; the content and expected text are
  // moved, since nothing reads them from the request again.
  StoredPatch stored{pending, std::move(request.content), std::move(request.expected_content)};
  // Measured before `stored` is moved into the map, after which its texts could no longer be
  // counted.
  const std::size_t bytes = stored_bytes(stored);
  // A proposal too large on its own is refused before the lock is taken, with a text that differs
  // from the one for a store that is merely full.
  if (bytes > kMaxPendingPatchBytes) return fail(kPatchTooLargeText);
  {
    PatchStore& store = PENDING_PATCHES();
    std::lock_guard lock(store.mutex);
    // Pending proposals live in memory until decided: without a bound, proposing alone could
    // exhaust it.
    if (store.patches.size() >= kMaxPendingPatches) return fail(kTooManyPendingText);
    // Reaching the bound exactly is accepted. The limit is on the sum, so one large proposal can
    // block others until it is decided.
    if (store.bytes + bytes > kMaxPendingPatchBytes) return fail(kPendingTooLargeText);
    // The bytes are added only when an entry was really inserted, which keeps the sum true should
    // the id already be present.
    if (store.patches.try_emplace(pending.id, std::move(stored)).second) store.bytes += bytes;
  }
  audit::record_audit_event("agent", "patch.propose", pending.path, true, pending.summary);
  return pending;
}

// Decides a proposal once. Extraction under the lock claims it, so of two simultaneous decisions
// on one id the second finds nothing and gets kNotFoundText, and the file work then runs without
// the lock.
Result<PatchApprovalResponse> approve_patch(const Workspace& workspace,
                                            PatchApprovalRequest request) {
  std::optional<StoredPatch> taken;
  {
    PatchStore& store = PENDING_PATCHES();
    std::lock_guard lock(store.mutex);
    auto node = store.patches.extract(request.patch_id);
    if (!node.empty()) {
      // Subtracted before the move: a patch that has been moved from no longer has the lengths
      // that were added for it.
      store.bytes -= stored_bytes(node.mapped());
      taken = std::move(node.mapped());
    }
  }
  if (!taken) return fail(kNotFoundText);

  // Starts as Rejected and becomes Applied only after the change has succeeded, so a rejection can
  // return it as it is.
  PatchApprovalResponse response{taken->pending.id, ApprovalStatus::Rejected, taken->pending.path,
                                 taken->pending.new_path};
  if (!request.approve) {
    audit::record_audit_event("human", "patch.reject", taken->pending.path, false,
                              taken->pending.id);
    return response;
  }
  if (auto applied = apply_stored_patch(workspace, *taken); !applied) {
    // The proposal is gone either way; the log keeps what happened to it.
    audit::record_audit_event("human", "patch.apply", taken->pending.path, false,
                              taken->pending.id + ": " + applied.error());
    return fail(applied.error());
  }
  response.status = ApprovalStatus::Applied;
  audit::record_audit_event("human", "patch.apply", taken->pending.path, true, taken->pending.id);
  return response;
}

Result<void> apply_stored_patch(const Workspace& workspace, const StoredPatch& patch) {
  // The stored path is resolved against the sandbox again, as the folders may have changed since
  // the proposal. This runs for each operation; delete and rename then resolve their source once
  // more, as one that must exist.
  auto target = workspace.resolve_for_create_or_write(patch.pending.path);
  if (!target) return fail(target.error());
  switch (patch.pending.operation) {
    case PatchOperation::Create:
      return apply_create(workspace, *target, patch);
    case PatchOperation::Update:
      return apply_update(workspace, *target, patch);
    case PatchOperation::Delete:
      return apply_delete(workspace, patch);
    case PatchOperation::Rename:
      return apply_rename(workspace, patch);
  }
  // Reached only by a value outside the four enumerators, for which nothing is changed.
  return {};
}

// ---------------------------------------------------------------------------------------------
// JSON

namespace {

PatchOperation operation_from_name(common::json::Reader& r, const std::string& name) {
  const auto& names = common::json::EnumNames<PatchOperation>::names;
  // The reverse of operation_name: the position of the matching name is the enumerator's value.
  // The match is exact, so "Create" does not stand for "create".
  for (std::size_t i = 0; i < names.size(); ++i)
    if (name == names[i]) return static_cast<PatchOperation>(i);
  // Must not return, because no operation is left to give back; it reports the unknown name
  // together with the accepted ones.
  common::json::unknown_variant(r, name, names.data(), names.size());
}

}  // namespace

// Accepts an operation either as a plain string, "create", or as an object with that name as its
// single key and null as its value.
void read_json_value(common::json::Reader& r, PatchOperation& out) {
  int c = r.peek_token();
  if (c == '"') {
    out = operation_from_name(r, r.parse_string());
    return;
  }
  if (c == '{') {
    // {"create":null}: one operation name whose value is null.
    r.bump();
    r.enter();
    if (r.peek_token() != '"') r.invalid_type("variant identifier");
    out = operation_from_name(r, r.parse_string());
    common::json::detail::object_colon(r);
    c = r.peek_token();
    // The first letter is only peeked at, so it is consumed here before the remaining "ull" is
    // matched. Another value, as in {"create":1}, is a type error.
    if (c == 'n') {
      r.bump();
      r.expect_ident("ull");
    } else {
      r.invalid_type("unit");
    }
    r.leave();
    // Only the closing brace may follow, so {"create":null,"delete":null} fails at the comma.
    // Input that ends here gets its own text.
    c = r.peek_token();
    if (c == '}') {
      r.bump();
      return;
    }
    if (c == -1) r.syntax_error("EOF while parsing an object");
    r.syntax_error("expected value");
  }
  // Reached by input that is neither a string nor an object, such as 7 or null; -1 marks the end
  // of the input.
  if (c == -1) r.syntax_error("EOF while parsing a value");
  r.bump();
  r.syntax_error("expected value");
}

}  // namespace document_kernel::patch
