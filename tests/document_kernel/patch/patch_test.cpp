/*
 * Drives patches end to end on real temporary folders: a request is proposed, waits in a store
 * shared across workspaces, and is then approved or rejected by id, with results checked on disk,
 * in the returned records and in the audit log. Fixture gives a test its own workspace, but the
 * store, id sequence and audit log outlive it, so tests that count events need details no other
 * test produces, and bulk proposals are decided again. Later tests swap files during an apply,
 * lower the file-size limit or fail single allocations, then check what survived.
 */
#include "document_kernel/patch.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/patch_commands.hpp"
#include "document_kernel/audit.hpp"
#include "document_kernel/workspace.hpp"
#include "failing_allocation.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace document_kernel::patch;
using document_kernel::audit::AuditEvent;
using document_kernel::audit::recent_audit_events;
using document_kernel::workspace::Workspace;
using testing_support::read_all;
using testing_support::TempDir;

namespace {

// Both texts carry Linux error numbers: 2 is ENOENT, and 40 is ELOOP, which the tests below expect
// when an apply meets a symbolic link it refuses to follow.
const std::string kMissing = "No such file or directory (os error 2)";
const std::string kLoop = "Too many levels of symbolic links (os error 40)";

// Success becomes "<ok>", so comparing with an expected message fails readably instead of reading
// the error of a result that holds a value.
std::string error_of(const auto& result) { return result ? std::string("<ok>") : result.error(); }

// A workspace `root` inside a temporary folder, with a sibling `outside` folder.
struct Fixture {
  // Declaration order matters: members are initialized from top to bottom, root and outside need
  // tmp, and ws needs root to exist already.
  TempDir tmp;
  fs::path root = tmp.mkdir("root");
  fs::path outside = tmp.mkdir("outside");
  Workspace ws = make(root);

  static Workspace make(const fs::path& folder) {
    auto w = Workspace::create(folder.string(), false);
    // Runs inside a member initializer, where a gtest ASSERT cannot return early, so a workspace
    // that cannot be built ends the process.
    if (!w) std::abort();
    return *w;
  }
  fs::path write(const std::string& rel, const std::string& content) const {
    return tmp.write(fs::path("root") / rel, content);
  }
  PendingPatch propose(PatchProposalRequest request) const {
    auto p = propose_patch(ws, std::move(request));
    // ASSERT macros need a function returning void; this one returns a value, so it records the
    // failure and hands back an empty patch, letting the test run on.
    if (!p) ADD_FAILURE() << "proposal refused: " << p.error();
    return p ? *p : PendingPatch{};
  }
  common::Result<PatchApprovalResponse> decide(const std::string& id, bool approve = true) const {
    return approve_patch(ws, {id, approve});
  }
};

PatchProposalRequest request(PatchOperation op, std::string path,
                             std::optional<std::string> content = std::nullopt) {
  PatchProposalRequest r;
  r.operation = op;
  r.path = std::move(path);
  r.content = std::move(content);
  return r;
}

std::uint64_t sequence_of(const std::string& id) {
  // Takes the digits after the last hyphen: "patch-5-1" gives 1. An id whose tail is not a number
  // makes stoull throw.
  return std::stoull(id.substr(id.rfind('-') + 1));
}

// Audit events mentioning `detail`, newest first.
std::vector<AuditEvent> audited(const std::string& detail) {
  // The match is on the whole detail, which tells the outcomes apart: a proposal is logged under
  // its summary, an applied or rejected one under the bare id, and a failed apply under the id, a
  // colon and the reason.
  std::vector<AuditEvent> out;
  for (auto& e : recent_audit_events(1000))
    if (e.detail == detail) out.push_back(e);
  return out;
}

// The test seam runs once per folder opened; a swap must happen only once.
std::function<void()> once(std::function<void()> fn) {
  // std::function may be copied, so the flag lives on the heap and is shared by the copies; a flag
  // stored in the closure would be separate in each copy and let the swap run again.
  auto done = std::make_shared<bool>(false);
  return [fn = std::move(fn), done] {
    if (*done) return;
    *done = true;
    fn();
  };
}

bool exists_no_follow(const fs::path& p) {
  // symlink_status looks at the link itself, so a dangling link counts as existing; fs::exists
  // would follow it and answer no.
  return fs::symlink_status(p).type() != fs::file_type::not_found;
}

// ---------------------------------------------------------------------------------------------
// Main paths

TEST(Patch, CreateMainPath) {
  Fixture f;
  auto req = request(PatchOperation::Create, "notes/new.md", "# New\n");
  req.reason = "add notes";
  req.expected_content = "ignored on create";
  // The parent folder has to exist before the proposal, because a create does not make missing
  // folders and would be refused.
  f.tmp.mkdir("root/notes");
  PendingPatch p = f.propose(req);
  EXPECT_TRUE(p.id.starts_with("patch-"));
  EXPECT_EQ(p.operation, PatchOperation::Create);
  EXPECT_EQ(p.path, (f.root / "notes/new.md").string());
  EXPECT_FALSE(p.new_path);
  EXPECT_EQ(p.reason, "add notes");
  EXPECT_EQ(p.status, "pending_approval");
  EXPECT_EQ(p.summary, "Create notes/new.md");
  EXPECT_FALSE(p.preview.before);
  EXPECT_EQ(p.preview.after, "# New\n");
  // Rebuilds the id from its parts, created_at and the sequence number, and so pins the format
  // that sequence_of relies on.
  EXPECT_EQ(p.id,
            "patch-" + std::to_string(p.created_at) + "-" + std::to_string(sequence_of(p.id)));
  EXPECT_FALSE(fs::exists(f.root / "notes/new.md"));  // nothing before approval

  // The log is not reset between tests, so this count of one holds only while no other test
  // proposes a create of notes/new.md.
  auto proposed = audited("Create notes/new.md");
  ASSERT_EQ(proposed.size(), 1u);
  EXPECT_EQ(proposed[0].actor, "agent");
  EXPECT_EQ(proposed[0].action, "patch.propose");
  EXPECT_EQ(proposed[0].path, p.path);
  EXPECT_TRUE(proposed[0].granted);

  auto r = f.decide(p.id);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, p.id);
  EXPECT_EQ(r->status, ApprovalStatus::Applied);
  EXPECT_EQ(r->path, p.path);
  EXPECT_FALSE(r->new_path);
  EXPECT_EQ(read_all(f.root / "notes/new.md"), "# New\n");
  auto applied = audited(p.id);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].actor, "human");
  EXPECT_EQ(applied[0].action, "patch.apply");
  EXPECT_EQ(applied[0].path, p.path);
  EXPECT_TRUE(applied[0].granted);
}

TEST(Patch, UpdateMainPathKeepsMode) {
  Fixture f;
  auto doc = f.write("a.md", "old\n");
  ::chmod(doc.c_str(), 0640);
  // Proposed by absolute path on purpose: the summary must still show the path relative to the
  // workspace root.
  auto req = request(PatchOperation::Update, doc.string(), "new\n");
  req.expected_content = "old\n";
  PendingPatch p = f.propose(req);
  EXPECT_EQ(p.summary, "Update a.md");
  EXPECT_EQ(p.preview.before, "old\n");
  EXPECT_EQ(p.preview.after, "new\n");
  auto r = f.decide(p.id);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, ApprovalStatus::Applied);
  EXPECT_EQ(read_all(doc), "new\n");
  // 0640 is read and write for the owner and read for the group. Masking with perms::all leaves
  // just the nine permission bits, so special bits cannot disturb the comparison.
  EXPECT_EQ(fs::status(doc).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.root), fs::directory_iterator()), 1);
}

TEST(Patch, UpdateWithoutExpectedContentOverwritesWhateverItHolds) {
  Fixture f;
  auto doc = f.write("a.txt", "v1");
  PendingPatch p = f.propose(request(PatchOperation::Update, "a.txt", ""));
  // The file changes between proposal and approval. With no expected_content there is nothing to
  // compare it with, so the update still goes through.
  f.write("a.txt", "changed meanwhile");
  ASSERT_TRUE(f.decide(p.id));
  EXPECT_EQ(read_all(doc), "");  // an empty content is a content
}

TEST(Patch, DeleteMainPath) {
  Fixture f;
  auto file = f.write("data.json", "{}");
  auto req = request(PatchOperation::Delete, "data.json");
  // Differs from the real content "{}", so the approval below succeeds only if a delete does not
  // compare it.
  req.expected_content = "ignored";
  PendingPatch p = f.propose(req);  // any existing file, not only documents
  EXPECT_EQ(p.summary, "Delete data.json");
  EXPECT_EQ(p.preview.before, "{}");
  EXPECT_FALSE(p.preview.after);
  ASSERT_TRUE(f.decide(p.id));
  EXPECT_FALSE(fs::exists(file));
}

TEST(Patch, RenameMainPath) {
  Fixture f;
  f.write("a.json", "[1]");
  f.tmp.mkdir("root/sub");
  auto req = request(PatchOperation::Rename, "a.json");
  req.new_path = "sub/b.md";
  req.expected_content = "ignored";
  PendingPatch p = f.propose(req);
  EXPECT_EQ(p.summary, "Rename a.json to sub/b.md");
  EXPECT_EQ(p.new_path, (f.root / "sub/b.md").string());
  EXPECT_EQ(p.preview.before, "[1]");
  // A rename leaves the content alone, so both sides of the preview show the same text.
  EXPECT_EQ(p.preview.after, "[1]");
  auto r = f.decide(p.id);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->new_path, p.new_path);
  EXPECT_FALSE(fs::exists(f.root / "a.json"));
  EXPECT_EQ(read_all(f.root / "sub/b.md"), "[1]");
}

TEST(Patch, RejectTouchesNothingAndIsAudited) {
  Fixture f;
  PendingPatch p = f.propose(request(PatchOperation::Create, "x.md", "x"));
  // With the whole root gone, a rejection that looked at the file system would fail here.
  fs::remove_all(f.root);  // rejection resolves no path
  auto r = f.decide(p.id, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, ApprovalStatus::Rejected);
  EXPECT_EQ(r->path, p.path);
  auto events = audited(p.id);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].action, "patch.reject");
  EXPECT_EQ(events[0].actor, "human");
  EXPECT_FALSE(events[0].granted);
}

TEST(Patch, PreviewBeforeIsAbsentWhenNotReadableAsText) {
  Fixture f;
  // The byte 0xff cannot occur in UTF-8, so the file cannot be shown as text. The proposal is
  // accepted all the same, just without a before text.
  f.write("bin.md", std::string("\xff\xfe", 2));
  f.tmp.mkdir("root/folder");
  EXPECT_FALSE(f.propose(request(PatchOperation::Update, "bin.md", "t")).preview.before);
  PendingPatch del = f.propose(request(PatchOperation::Delete, "folder"));
  EXPECT_FALSE(del.preview.before);
  ::mkfifo((f.root / "pipe.md").c_str(), 0600);  // must not block
  // Opening a pipe for reading normally waits for a writer, and none ever comes here; a preview
  // that opened it that way would hang the test.
  EXPECT_FALSE(f.propose(request(PatchOperation::Update, "pipe.md", "t")).preview.before);
}

// ---------------------------------------------------------------------------------------------
// Refusals

TEST(Patch, ProposalRefusals) {
  Fixture f;
  f.write("a.json", "{}");
  f.write("a.md", "a");
  f.tmp.write("outside/o.md", "o");
  // new_path stays unset here, which is what the "Rename requires new_path" case needs.
  auto rename_without = request(PatchOperation::Rename, "a.md");
  auto rename_out = request(PatchOperation::Rename, "a.md");
  rename_out.new_path = "../outside/z.md";
  struct Case {
    PatchProposalRequest req;
    std::string want;
  };
  // Content left out differs from empty content: the requests for b.md and a.md pass none and are
  // refused, while an empty string is accepted elsewhere. A missing parent folder, as in
  // nodir/b.md, is already refused at proposal time, not first at approval.
  const Case cases[] = {
      {request(PatchOperation::Create, "a.json", "{}"),
       "Patch target must be a Markdown or text document"},
      {request(PatchOperation::Update, "a.json", "{}"),
       "Patch target must be a Markdown or text document"},
      {request(PatchOperation::Create, "  ", "x"),
       "Patch target must be a Markdown or text document"},
      {request(PatchOperation::Update, "", "x"),
       "Patch target must be a Markdown or text document"},
      {request(PatchOperation::Create, "b.md"), "Patch content is required"},
      {request(PatchOperation::Update, "a.md"), "Patch content is required"},
      {rename_without, "Rename requires new_path"},
      {rename_out, "Access denied: outside workspace"},
      {request(PatchOperation::Update, "missing.md", "x"), kMissing},
      {request(PatchOperation::Delete, "missing.md"), kMissing},
      {request(PatchOperation::Create, "nodir/b.md", "x"), kMissing},
      {request(PatchOperation::Create, ".env.md", "x"), "Access denied: excluded path"},
      {request(PatchOperation::Delete, "../outside/o.md"), "Access denied: outside workspace"},
  };
  const auto before = recent_audit_events(1000).size();
  for (const auto& c : cases) EXPECT_EQ(error_of(propose_patch(f.ws, c.req)), c.want) << c.req.path;
  EXPECT_EQ(recent_audit_events(1000).size(), before);  // a refused proposal is not audited
}

// A failed apply removes the proposal; the log keeps the attempt and why it failed.
TEST(Patch, ApplyRefusalsRemoveTheProposalAndAreAuditedAsFailed) {
  Fixture f;
  f.write("exists.md", "here");
  f.write("u.md", "line\n");
  f.tmp.mkdir("root/dir");
  f.write("r.md", "r");
  f.write("taken.md", "taken");

  PendingPatch create = f.propose(request(PatchOperation::Create, "exists.md", "new"));
  EXPECT_FALSE(create.preview.before);  // proposing over an existing file is accepted
  auto update = request(PatchOperation::Update, "u.md", "changed");
  update.expected_content = "line";  // differs only by the final line break
  PendingPatch upd = f.propose(update);
  PendingPatch del = f.propose(request(PatchOperation::Delete, "dir"));
  // A blank path resolves to the workspace root itself. A delete lets it through at proposal,
  // unlike a create or update, which want a document name, so the refusal has to come from the
  // apply step.
  PendingPatch root_del = f.propose(request(PatchOperation::Delete, " "));
  EXPECT_EQ(root_del.path, f.root.string());
  auto rename = request(PatchOperation::Rename, "r.md");
  rename.new_path = "taken.md";
  PendingPatch ren = f.propose(rename);

  struct Case {
    const PendingPatch& patch;
    std::string want;
  };
  const Case cases[] = {
      {create, "Create target already exists"},
      {upd, "Current file content does not match expected_content"},
      {del, "Patch delete only supports files"},
      {root_del, "Patch delete only supports files"},
      {ren, "Rename target already exists"},
  };
  // Each patch is decided twice. The first decision gives the real reason and uses up the
  // proposal; the second must find nothing and must not add another failure event.
  for (const auto& c : cases) {
    const std::string& id = c.patch.id;
    EXPECT_EQ(error_of(f.decide(id)), c.want);
    EXPECT_EQ(error_of(f.decide(id)), "Patch proposal not found");
    auto failed = audited(id + ": " + c.want);
    ASSERT_EQ(failed.size(), 1u) << c.want;  // once: the second decision found nothing
    EXPECT_EQ(failed[0].actor, "human");
    EXPECT_EQ(failed[0].action, "patch.apply");
    EXPECT_EQ(failed[0].path, c.patch.path);
    EXPECT_FALSE(failed[0].granted);
    EXPECT_TRUE(audited(id).empty()) << "no event claims success";
  }
  // None of the refused applies may have touched the disk, including the target of the rename.
  EXPECT_EQ(read_all(f.root / "exists.md"), "here");
  EXPECT_EQ(read_all(f.root / "u.md"), "line\n");
  EXPECT_TRUE(fs::is_directory(f.root / "dir"));
  EXPECT_EQ(read_all(f.root / "r.md"), "r");
  EXPECT_EQ(read_all(f.root / "taken.md"), "taken");
}

TEST(Patch, ApplyFailuresOfTheFileSystem) {
  Fixture f;
  f.write("gone.md", "x");
  f.write("bin.md", "ok");
  // Both files are readable at proposal time and broken afterwards, so the errors below come from
  // the apply step.
  PendingPatch gone = f.propose(request(PatchOperation::Update, "gone.md", "y"));
  PendingPatch bin = f.propose(request(PatchOperation::Update, "bin.md", "y"));
  fs::remove(f.root / "gone.md");
  // 0xc3 opens a two-byte UTF-8 sequence and 0x28 cannot continue one. The update gave no
  // expected_content, yet the apply still reads the current text and fails on it.
  f.write("bin.md", std::string("\xc3\x28", 2));
  EXPECT_EQ(error_of(f.decide(gone.id)), kMissing);
  EXPECT_EQ(error_of(f.decide(bin.id)), "stream did not contain valid UTF-8");

  // A stored rename without a destination cannot come from a proposal, only from the store.
  StoredPatch stored;
  stored.pending.operation = PatchOperation::Rename;
  stored.pending.path = f.write("s.md", "s").string();
  // Calls the apply step directly, without the store, since no proposal could have produced this
  // record.
  EXPECT_EQ(error_of(apply_stored_patch(f.ws, stored)), "Rename patch missing new_path");
}

TEST(Patch, DecisionInAnotherRootMustPassThatSandbox) {
  Fixture f;
  fs::path other = f.tmp.mkdir("other");
  PendingPatch p = f.propose(request(PatchOperation::Create, "c.md", "c"));
  Workspace elsewhere = Fixture::make(other);
  EXPECT_EQ(error_of(approve_patch(elsewhere, {p.id, true})), "Access denied: outside workspace");
  // The refusal in the wrong workspace has already used up the proposal, so the right workspace
  // cannot apply it afterwards.
  EXPECT_EQ(error_of(f.decide(p.id)), "Patch proposal not found");
  EXPECT_FALSE(fs::exists(f.root / "c.md"));

  // The store is shared: a root that contains the stored path applies it.
  PendingPatch q = f.propose(request(PatchOperation::Create, "d.md", "d"));
  // The temporary folder is the parent of root, so the stored absolute path lies inside this wider
  // workspace too.
  ASSERT_TRUE(approve_patch(Fixture::make(f.tmp.path()), {q.id, true}));
  EXPECT_EQ(read_all(f.root / "d.md"), "d");
}

TEST(Patch, UnknownIdAndSecondDecision) {
  Fixture f;
  // Sequence numbers start at 1, so an id ending in 0 has not been handed out.
  EXPECT_EQ(error_of(f.decide("patch-0-0")), "Patch proposal not found");
  EXPECT_EQ(error_of(f.decide("patch-0-0", false)), "Patch proposal not found");
  PendingPatch p = f.propose(request(PatchOperation::Create, "once.md", "1"));
  // A rejection is final as well: the approval that follows must not bring the proposal back.
  ASSERT_TRUE(f.decide(p.id, false));
  EXPECT_EQ(error_of(f.decide(p.id, true)), "Patch proposal not found");
  EXPECT_FALSE(fs::exists(f.root / "once.md"));
}

// ---------------------------------------------------------------------------------------------
// Identity and concurrency

TEST(Patch, FirstProposalOfAProcessIsNumberOne) {
  // The sequence is shared by the whole process, so the numbers 1 and 2 can be expected only if no
  // earlier test has proposed anything.
  if (PATCH_SEQUENCE.load() != 1) GTEST_SKIP() << "needs a fresh process";
  Fixture f;
  PendingPatch a = f.propose(request(PatchOperation::Create, "a.md", "a"));
  PendingPatch b = f.propose(request(PatchOperation::Create, "b.md", "b"));
  EXPECT_EQ(a.id, "patch-" + std::to_string(a.created_at) + "-1");
  EXPECT_EQ(sequence_of(b.id), 2u);
}

TEST(Patch, ConcurrentProposalsGetUniqueIds) {
  Fixture f;
  constexpr int kThreads = 8, kEach = 50;
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto p = propose_patch(f.ws, request(PatchOperation::Create, "n.md", "x"));
        // Each thread appends to its own list, so no lock is needed. A refused proposal is left
        // out and shows up below as a total under 8 * 50 = 400.
        if (p) ids[t].push_back(p->id);
      }
    });
  for (auto& t : threads) t.join();
  std::set<std::string> unique;
  std::set<std::uint64_t> numbers;
  for (const auto& list : ids)
    for (const auto& id : list) {
      unique.insert(id);
      numbers.insert(sequence_of(id));
    }
  EXPECT_EQ(unique.size(), std::size_t(kThreads * kEach));
  // The numbers are checked apart from the ids: two ids could differ by their time alone while
  // sharing a sequence number.
  EXPECT_EQ(numbers.size(), std::size_t(kThreads * kEach));
  // Every one of them is in the store exactly once.
  for (const auto& id : unique) EXPECT_TRUE(f.decide(id, false)) << id;
}

TEST(Patch, ConcurrentDecisionsOnOneIdHaveOneWinner) {
  Fixture f;
  for (int round = 0; round < 20; ++round) {
    // A new name per round, because an applied create leaves its file behind and the next round
    // would then fail with an existing target.
    const std::string name = "race" + std::to_string(round) + ".md";
    PendingPatch p = f.propose(request(PatchOperation::Create, name, "won"));
    constexpr int kThreads = 6;
    std::vector<std::string> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // Even threads approve and odd ones reject, three of each, so approvals race with
        // rejections as well as with each other.
        auto r = approve_patch(f.ws, {p.id, t % 2 == 0});
        outcomes[t] = !r                                     ? r.error()
                      : r->status == ApprovalStatus::Applied ? "applied"
                                                             : "rejected";
      });
    for (auto& t : threads) t.join();
    int wins = 0;
    for (const auto& o : outcomes) {
      if (o == "applied" || o == "rejected")
        ++wins;
      else
        EXPECT_EQ(o, "Patch proposal not found");
    }
    EXPECT_EQ(wins, 1);
    // The losers must leave no trace: one event under the bare id, whether the winner applied or
    // rejected.
    EXPECT_EQ(audited(p.id).size(), 1u);
  }
}

// ---------------------------------------------------------------------------------------------
// Mended faults

// A folder on the way to the target is swapped for a link to the outside after the sandbox has
// approved the path: acting by name would write, create, delete or rename outside the workspace.
TEST(PatchMend, FolderSwappedForALinkAfterResolutionIsNotFollowed) {
  for (PatchOperation op : {PatchOperation::Create, PatchOperation::Update, PatchOperation::Delete,
                            PatchOperation::Rename}) {
    Fixture f;
    f.write("sub/doc.md", "inside");
    f.tmp.write("outside/doc.md", "outside");
    auto req = request(op, op == PatchOperation::Create ? "sub/new.md" : "sub/doc.md", "changed");
    if (op == PatchOperation::Rename) req.new_path = "sub/moved.md";
    PendingPatch p = f.propose(req);
    // The hook fires during the apply, after the path has been resolved. It parks the real folder
    // outside the root and puts a link to the outside folder in its place. A second run would try
    // to move that link onto the parked folder and throw, hence once.
    set_apply_hook_for_testing(once([&] {
      fs::rename(f.root / "sub", f.tmp / "parked");
      fs::create_directory_symlink(f.outside, f.root / "sub");
    }));
    auto r = f.decide(p.id);
    // Cleared before the iteration ends, because the hook refers to this round's fixture, which is
    // about to be destroyed.
    set_apply_hook_for_testing(nullptr);
    EXPECT_EQ(error_of(r), kLoop) << operation_name(op);
    EXPECT_EQ(read_all(f.outside / "doc.md"), "outside") << operation_name(op);
    EXPECT_FALSE(exists_no_follow(f.outside / "new.md"));
    EXPECT_FALSE(exists_no_follow(f.outside / "moved.md"));
    // The parked folder must be unchanged too: the apply has to stop at the link, not carry on in
    // the folder that was moved away.
    EXPECT_EQ(read_all(f.tmp / "parked/doc.md"), "inside");
  }
}

// The document itself is swapped for a link to an outside file.
TEST(PatchMend, FinalLinkSwappedInIsNeverFollowed) {
  Fixture f;
  fs::path secret = f.tmp.write("outside/secret.md", "secret");
  auto link_in = [&](const std::string& name) {
    // The name and the secret path are captured by value, because the returned closure runs after
    // link_in has returned.
    return once([&f, secret, name] {
      fs::remove(f.root / name);
      fs::create_symlink(secret, f.root / name);
    });
  };

  f.write("u.md", "u");
  PendingPatch upd = f.propose(request(PatchOperation::Update, "u.md", "overwritten"));
  set_apply_hook_for_testing(link_in("u.md"));
  EXPECT_EQ(error_of(f.decide(upd.id)), kLoop);

  PendingPatch create = f.propose(request(PatchOperation::Create, "c.md", "created"));
  set_apply_hook_for_testing(
      once([&] { fs::create_symlink(f.outside / "planted.md", f.root / "c.md"); }));
  EXPECT_EQ(error_of(f.decide(create.id)), "Create target already exists");

  f.write("d.md", "d");
  PendingPatch del = f.propose(request(PatchOperation::Delete, "d.md"));
  set_apply_hook_for_testing(link_in("d.md"));
  EXPECT_TRUE(f.decide(del.id));  // removes the link, not what it points at

  f.write("r.md", "r");
  auto rename = request(PatchOperation::Rename, "r.md");
  rename.new_path = "r2.md";
  PendingPatch ren = f.propose(rename);
  set_apply_hook_for_testing(
      once([&] { fs::create_symlink(f.outside / "landing.md", f.root / "r2.md"); }));
  EXPECT_EQ(error_of(f.decide(ren.id)), "Rename target already exists");
  set_apply_hook_for_testing(nullptr);

  EXPECT_EQ(read_all(secret), "secret");
  EXPECT_TRUE(fs::is_regular_file(secret));
  EXPECT_FALSE(exists_no_follow(f.outside / "planted.md"));
  EXPECT_FALSE(exists_no_follow(f.outside / "landing.md"));
  EXPECT_EQ(read_all(f.root / "r.md"), "r");
}

// A write that fails half way (here: the file-size limit, as a full disk would) must leave the
// document as it was, not truncated.
TEST(PatchMend, FailedUpdateLeavesTheDocumentWhole) {
  Fixture f;
  const std::string original(3000, 'o');
  auto doc = f.write("big.md", original);
  PendingPatch p =
      f.propose(request(PatchOperation::Update, "big.md", std::string(64 * 1024, 'n')));

  // Writing past the limit raises SIGXFSZ, which kills the process by default. When it is ignored,
  // the write fails with EFBIG, error 27, instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Only the soft limit is lowered, so it can be raised again without privileges. The 3000 bytes
  // of the original fit under 4096 while the 65536 new ones do not, so the write fails partway.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = f.decide(p.id);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(error_of(r), "File too large (os error 27)");
  EXPECT_TRUE(read_all(doc) == original) << "the document was damaged";
  // Only big.md may remain; a second entry would be a half-written temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.root), fs::directory_iterator()), 1);
}

TEST(PatchMend, RenameNeverReplacesAnExistingTarget) {
  Fixture f;
  f.write("a.md", "a");
  f.write("b.md", "b");
  f.tmp.mkdir("root/folder");
  // The three targets fail differently under a plain rename call: b.md would be replaced silently,
  // a folder would give a system error, and a.md onto itself would do nothing and report success.
  // All must give the same refusal.
  for (std::string target : {"b.md", "folder", "a.md"}) {
    auto req = request(PatchOperation::Rename, "a.md");
    req.new_path = target;
    PendingPatch p = f.propose(req);
    EXPECT_EQ(error_of(f.decide(p.id)), "Rename target already exists") << target;
  }
  EXPECT_EQ(read_all(f.root / "a.md"), "a");
  EXPECT_EQ(read_all(f.root / "b.md"), "b");
}

// With lock poisoning imitated, one failed holder would make every pending proposal unreachable.
// Fail each allocation of a proposal in turn: afterwards the store still holds and decides the
// proposal made before, and new ones.
// Pending proposals live in memory until decided: an agent proposing without end would grow
// the process without end. Past the bound proposals are refused (not stored, not audited)
// until decisions make room.
TEST(PatchMend, PendingStoreIsBoundedInCountAndText) {
  Fixture f;
  std::vector<std::string> ids;
  std::string refusal;
  // Tries at most one more than the bound. Proposals left pending by earlier tests count too, so
  // the refusal may come sooner, and the checks below ask for a refusal and not for an exact
  // number.
  for (std::size_t i = 0; i <= kMaxPendingPatches && refusal.empty(); ++i) {
    auto p = propose_patch(f.ws, request(PatchOperation::Create, "n.md", "x"));
    if (p)
      ids.push_back(p->id);
    else
      refusal = p.error();
  }
  ASSERT_EQ(refusal, kTooManyPendingText);
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(error_of(propose_patch(f.ws, request(PatchOperation::Create, "refused.md", "x"))),
            kTooManyPendingText);
  EXPECT_TRUE(audited("Create refused.md").empty());
  ASSERT_TRUE(f.decide(ids.back(), false));
  // This id has just been decided, so it is dropped from the list; the loop below would otherwise
  // fail on it with "not found".
  ids.pop_back();
  EXPECT_TRUE(propose_patch(f.ws, request(PatchOperation::Create, "n.md", "x")));
  // Empties the store of this test's bulk, so that the count bound does not hide the byte bound
  // checked next.
  for (const auto& id : ids) ASSERT_TRUE(f.decide(id, false));

  // The text held counts as well: a create keeps its content twice (content and preview).
  const std::size_t third = kMaxPendingPatchBytes / 3;  // one fits, two do not
  auto big = [&] { return request(PatchOperation::Create, "big.md", std::string(third, 'b')); };
  auto first = propose_patch(f.ws, big());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(error_of(propose_patch(f.ws, big())), kPendingTooLargeText);
  // Half the bound held twice uses all of it, so this one cannot fit even in an empty store. It
  // gets its own message, since waiting for decisions would not help.
  EXPECT_EQ(error_of(propose_patch(f.ws, request(PatchOperation::Create, "huge.md",
                                                 std::string(kMaxPendingPatchBytes / 2, 'h')))),
            kPatchTooLargeText);
  ASSERT_TRUE(f.decide(first->id, false));  // deciding gives the room back
  auto again = propose_patch(f.ws, big());
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(f.decide(again->id, false));
}

TEST(PatchMend, StoreKeepsWorkingAfterAFailureInsideAHolder) {
  Fixture f;
  PendingPatch kept = f.propose(request(PatchOperation::Create, "kept.md", "kept"));
  int thrown = 0;
  for (long n = 0;; ++n) {
    ASSERT_LT(n, 20000) << "sweep did not end";
    // Built before arming, so the request's own allocations are not counted and n refers to those
    // made from the call onwards.
    auto req = request(PatchOperation::Create, "sweep.md", std::string(100, 's'));
    bool fired = false;
    failing_allocation::fail_nth(n);
    try {
      auto p = propose_patch(f.ws, std::move(req));
      // Disarmed before anything else runs, so a countdown that is still going cannot hit the
      // decision or gtest.
      fired = failing_allocation::disarm();
      if (p) {
        ASSERT_TRUE(f.decide(p->id, false));
      }
    } catch (const std::bad_alloc&) {
      fired = failing_allocation::disarm();
      ++thrown;
    }
    // Nothing fired, so n has passed the last allocation and the sweep is complete. If a proposal
    // made 40 allocations, n from 0 to 39 would fail one each and n = 40 would end the loop.
    if (!fired) break;
  }
  // Guards against an empty sweep, in which the replaced operator new was not in use and nothing
  // was tested.
  EXPECT_GT(thrown, 0);
  auto r = f.decide(kept.id);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_all(f.root / "kept.md"), "kept");
  PendingPatch later = f.propose(request(PatchOperation::Create, "later.md", "later"));
  EXPECT_TRUE(f.decide(later.id));
}

// ---------------------------------------------------------------------------------------------
// Desktop commands

TEST(PatchCommands, BuildTheWorkspaceFirst) {
  Fixture f;
  auto file = f.write("f.md", "f");
  PendingPatch p = f.propose(request(PatchOperation::Create, "x.md", "x"));
  EXPECT_EQ(
      error_of(desktop::propose_document_patch("", request(PatchOperation::Create, "x.md", "x"))),
      "Workspace directory not set");
  // The three failing calls use an empty root, a file as root and a missing folder. Each stops
  // before the store is consulted, unlike a failed apply, which uses up its proposal, so p can
  // still be approved below.
  EXPECT_EQ(error_of(desktop::approve_document_patch(file.string(), {p.id, false})),
            "Workspace root is not a directory");
  EXPECT_EQ(error_of(desktop::approve_document_patch((f.tmp / "nope").string(), {p.id, false})),
            kMissing);
  // The failed commands left the proposal in place.
  auto r = desktop::approve_document_patch(f.root.string(), {p.id, true});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_all(f.root / "x.md"), "x");

  auto q = desktop::propose_document_patch(f.root.string(),
                                           request(PatchOperation::Update, "f.md", "g"));
  ASSERT_TRUE(q) << q.error();
  EXPECT_EQ(q->summary, "Update f.md");
  ASSERT_TRUE(desktop::approve_document_patch(f.root.string(), {q->id, true}));
  EXPECT_EQ(read_all(file), "g");
}

}  // namespace
