import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BridgeError } from "../bridge";
import { App } from "../App";
import type { CodexAssistantRunResponse, PatchApprovalResponse, PatchProposalRequest, PendingPatch } from "../generated/bridge";
import { typeText, withText } from "../test/dom";
import { DISK_CHECK_MS } from "../state/documents";
import { editorText, hasEditor, setEditorText } from "../test/editor";
import {
  compact,
  answer as answerCall,
  type Answer,
  listing,
  openRoot,
  setUpPage,
  stamped,
  toastText,
  treeRow,
  type PageFixture,
} from "../test/pageFixture";
import type { RecordingBridge } from "../test/recordingBridge";
import { renderPage, unmountAll, type RenderedPage } from "../test/renderPage";

const TOKEN = "0123456789abcdef".repeat(3);
const WORKSPACE = ["a.md", "b.md"];
const CHUNK = {
  path: "/w/b.md",
  heading_path: "Intro",
  line_start: 1,
  line_end: 3,
  modified_time: 1_700_000_000,
  score_reason: "lexical body match: x",
  text: "# Intro\nbody",
};
const UPDATE_A: PatchProposalRequest = { operation: "update", path: "a.md", content: "alpha patched" };

let fixture: PageFixture;
let bridge: RecordingBridge;
/** What the confirmation box answers, in order; it throws when asked more than this. */
let confirmAnswers: boolean[];

beforeEach(() => {
  vi.useFakeTimers();
  fixture = setUpPage();
  bridge = fixture.bridge;
  bridge.respond("get_cli_args", () => ({ ok: null }));
  bridge.respond("read_secret", (args) => ({ ok: args.name === "geminiApiKey" ? "AIza-test" : TOKEN }));
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  confirmAnswers = [];
  vi.mocked(window.confirm).mockImplementation((question) => {
    fixture.confirmations.push(String(question));
    const next = confirmAnswers.shift();
    if (next === undefined) throw new Error(`unexpected question: ${question}`);
    return next;
  });
});

afterEach(async () => {
  await unmountAll();
  bridge.uninstall();
  vi.useRealTimers();
});

const answer: Answer = (page, cmd, value, args) => answerCall(page, bridge, cmd, value, args);
const panel = (page: RenderedPage) => page.container.querySelector<HTMLElement>(".assistant-panel");
const press = (page: RenderedPage, label: string) =>
  page.step(() => withText<HTMLButtonElement>(panel(page)!, "button", label)[0]!.click());
const panelButton = (page: RenderedPage, label: string) =>
  [...panel(page)!.querySelectorAll("button")].find((b) => b.textContent === label)!;
const output = (page: RenderedPage) => panel(page)!.querySelector<HTMLTextAreaElement>(".assistant-output")!;
const setOutput = (page: RenderedPage, text: string) => page.step(() => typeText(output(page), text));
const setQuery = (page: RenderedPage, text: string) =>
  page.step(() => typeText(panel(page)!.querySelector<HTMLTextAreaElement>(".assistant-query-input")!, text));
const editor = (page: RenderedPage) => (hasEditor(page.container) ? editorText(page.container) : null);
const shownName = (page: RenderedPage) => page.container.querySelector(".breadcrumb-item.current")?.textContent ?? null;
const treeNames = (page: RenderedPage) => [...page.container.querySelectorAll(".file-tree .tree-item-name")].map((e) => e.textContent);
const review = (page: RenderedPage) => panel(page)!.querySelector<HTMLElement>(".assistant-patch-preview");
const toggleAssistant = (page: RenderedPage) => page.step(() => page.byTitle("AssistantでCodex用コンテキストを作る").click());

/** Answers the read of path and the listing of its folder. */
async function finishOpen(page: RenderedPage, path: string, text: string, folder = "/w", names = WORKSPACE) {
  await answer(page, "read_file_with_stamp", stamped(text), { path });
  await answer(page, "get_parent_path", folder, { filePath: path });
  await answer(page, "get_directory_compact", compact(listing(folder, names)), { dirPath: folder });
}

/** "/w" as root folder with a.md open (this text) and the assistant panel open. */
async function start(text = "alpha", settings: Record<string, string> = {}): Promise<RenderedPage> {
  for (const [key, value] of Object.entries(settings)) localStorage.setItem(key, value);
  const page = await openRoot(bridge, WORKSPACE);
  await page.step(() => treeRow(page, "a.md").click());
  await finishOpen(page, "/w/a.md", text);
  await toggleAssistant(page);
  return page;
}

function pending(over: Partial<PendingPatch> = {}): PendingPatch {
  return {
    id: "patch-1700000000-1",
    operation: "update",
    path: "/w/a.md",
    new_path: null,
    reason: "tighten the intro",
    status: "pending_approval",
    created_at: 1_700_000_000,
    summary: "Update a.md",
    preview: { before: "alpha", after: "alpha patched" },
    ...over,
  };
}

/** Files the proposal found in the output and answers it with this pending patch. */
async function propose(page: RenderedPage, proposal: PatchProposalRequest, answerWith: PendingPatch) {
  await setOutput(page, "```json\n" + JSON.stringify(proposal) + "\n```");
  await press(page, "Patch");
  await answer(page, "propose_document_patch", answerWith, { rootDir: "/w", request: proposal });
}

const applied = (patch: PendingPatch): PatchApprovalResponse => ({
  id: patch.id,
  status: "applied",
  path: patch.path,
  new_path: patch.new_path,
});

describe("context pack", () => {
  it("asks with the open document's name for a blank question and renders the task context", async () => {
    const page = await start();
    expect(page.byTitle("AssistantでCodex用コンテキストを作る").classList.contains("active")).toBe(true);
    await press(page, "Context Pack");
    expect(panelButton(page, "Context Pack").disabled).toBe(true);
    await answer(
      page,
      "create_context_pack",
      { query: "a.md", root_dir: "/w", token_budget: 4000, chunks: [CHUNK] },
      { request: { root_dir: "/w", query: "a.md", token_budget: 4000, limit: 8, path_filters: [] } },
    );
    expect(panelButton(page, "Context Pack").disabled).toBe(false);
    expect(output(page).value).toContain(
      "## Request\n\na.md\n\n## Active File\n\n/w/a.md\n\n## Sources\n\n### Source 1: /w/b.md\nHeading: Intro\nLines: 1-3\n\n# Intro\nbody\n\n## Instruction",
    );
  });

  it("reports a failed pack and keeps the output; the question and output outlive the closed panel", async () => {
    const page = await start();
    await setQuery(page, "  saving  ");
    await setOutput(page, "my notes");
    await press(page, "Context Pack");
    expect(bridge.next("create_context_pack").args.request).toMatchObject({ query: "saving" });
    await page.step(() => bridge.next("create_context_pack").reject("Directory does not exist or is not a folder"));
    expect(toastText(page)).toBe("Context Pack生成に失敗しました: Directory does not exist or is not a folder");
    expect(console.error).toHaveBeenCalledWith(
      "Failed to build assistant context pack:",
      new BridgeError("Directory does not exist or is not a folder"),
    );
    await page.step(() => panel(page)!.querySelector<HTMLElement>("[title='閉じる']")!.click());
    expect(panel(page)).toBeNull();
    await toggleAssistant(page);
    expect(output(page).value).toBe("my notes");
    expect(panel(page)!.querySelector<HTMLTextAreaElement>(".assistant-query-input")!.value).toBe("  saving  ");
  });

  it("without a root folder only shows a toast for each step", async () => {
    const page = await renderPage(<App />);
    // A file directly under the filesystem root opens without becoming a root folder.
    await page.step(() => bridge.emit("open-file-event", "/notes.md"));
    await answer(page, "read_file_with_stamp", stamped("top"));
    await answer(page, "get_parent_path", "/");
    await toggleAssistant(page);
    await setOutput(page, JSON.stringify(UPDATE_A));
    const before = bridge.calls.length;
    for (const [label, message] of [
      ["Context Pack", "フォルダを開いてからAssistantを使ってください"],
      ["Codex", "フォルダを開いてからCodexを実行してください"],
      ["Patch", "フォルダを開いてからPatch提案を作成してください"],
    ]) {
      await press(page, label!);
      expect(toastText(page)).toBe(message);
    }
    expect(bridge.calls.length).toBe(before);
  });
});

describe("Codex run", () => {
  const ok = (over: Partial<CodexAssistantRunResponse> = {}): CodexAssistantRunResponse => ({
    ok: true,
    thread_id: "thr_1",
    turn_id: "turn_1",
    result_text: "The answer.",
    raw_events: [],
    error: null,
    ...over,
  });

  it("builds the context first when the output is blank, then sends it and appends the answer; a second run sends both", async () => {
    const page = await start();
    await press(page, "Codex");
    await answer(page, "create_context_pack", { query: "a.md", root_dir: "/w", token_budget: 4000, chunks: [] });
    const context = output(page).value;
    expect(context).toContain("(no matching sources)");
    const run = bridge.next("codex_assistant_run");
    expect(run.args).toEqual({
      request: {
        workspace: "/w",
        prompt: "この文脈を読んで、必要な実装方針とpatch提案を返してください。",
        context_markdown: context,
        active_path: "/w/a.md",
        timeout_ms: 180000,
      },
    });
    expect(panelButton(page, "Codex").disabled).toBe(true);
    await page.step(() => run.resolve(ok()));
    expect(output(page).value).toBe(`${context}\n\n---\n\n# Codex Result\n\nThread: thr_1\n\nThe answer.`);
    expect(panelButton(page, "Codex").disabled).toBe(false);

    await setQuery(page, "add a summary");
    await press(page, "Codex");
    const second = bridge.next("codex_assistant_run");
    expect(second.args.request).toMatchObject({ prompt: "add a summary", context_markdown: output(page).value });
    const first = output(page).value;
    await page.step(() => second.resolve(ok({ result_text: "Second." })));
    expect(output(page).value).toBe(`${first}\n\n---\n\n# Codex Result\n\nThread: thr_1\n\nSecond.`);
  });

  it.each<[string, Partial<CodexAssistantRunResponse>, string]>([
    [
      "a failed turn without error",
      { ok: false, error: null, result_text: "" },
      "\n\n---\n\n# Codex Error\n\nunknown error\n\n(no text result)",
    ],
    [
      "a timed-out turn",
      { ok: false, error: "CODEX_TIMEOUT", result_text: "Timed out waiting for Codex turn completion." },
      "\n\n---\n\n# Codex Error\n\nCODEX_TIMEOUT\n\nTimed out waiting for Codex turn completion.",
    ],
    [
      "an answer without thread or text",
      { thread_id: null, result_text: "" },
      "\n\n---\n\n# Codex Result\n\nThread: (unknown)\n\n(no text result)",
    ],
  ])("%s is shown in the output", async (_name, over, section) => {
    const page = await start();
    await setOutput(page, "  context  ");
    await press(page, "Codex");
    await answer(page, "codex_assistant_run", ok(over));
    expect(output(page).value).toBe("context" + section);
  });

  it("reports a failed run and keeps the output; text typed meanwhile stays before the answer", async () => {
    const page = await start();
    await setOutput(page, "context");
    await press(page, "Codex");
    await page.step(() =>
      bridge.next("codex_assistant_run").reject("failed to spawn codex app-server: No such file or directory (os error 2)"),
    );
    expect(toastText(page)).toBe("Codex実行に失敗しました: failed to spawn codex app-server: No such file or directory (os error 2)");
    expect(output(page).value).toBe("context");

    await press(page, "Codex");
    await setOutput(page, "context\nmy remark");
    await answer(page, "codex_assistant_run", ok());
    expect(output(page).value).toBe("context\nmy remark\n\n---\n\n# Codex Result\n\nThread: thr_1\n\nThe answer.");
  });

  it("copies the output, and says when the clipboard refuses", async () => {
    const page = await start();
    expect(panelButton(page, "コピー").disabled).toBe(true);
    await setOutput(page, "context");
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await press(page, "コピー");
    expect([writeText.mock.calls, toastText(page)]).toEqual([[["context"]], "Codex用コンテキストをコピーしました"]);
    writeText.mockRejectedValueOnce(new Error("denied"));
    await press(page, "コピー");
    expect(toastText(page)).toBe("コピーに失敗しました");
  });
});

describe("patch review", () => {
  it("enables Patch only for a found proposal and shows the review with before and after", async () => {
    const page = await start();
    const patchButton = () => panelButton(page, "Patch");
    expect([patchButton().disabled, patchButton().title]).toEqual([true, "Codex結果のJSON patch提案が必要です"]);
    await setOutput(page, JSON.stringify({ operation: 1, path: "a.md" }));
    expect(patchButton().disabled).toBe(true);
    await setOutput(page, JSON.stringify({ operation: "create", path: "new.md", content: "fresh" }));
    expect([patchButton().disabled, patchButton().title]).toEqual([false, "Patch提案を作成"]);
    await propose(
      page,
      { operation: "create", path: "new.md", content: "fresh" },
      pending({ operation: "create", path: "/w/new.md", summary: "Create new.md", preview: { before: null, after: "fresh" } }),
    );
    expect(toastText(page)).toBe("Patch提案を承認待ちにしました");
    // Filed once: the same proposal in the output is not offered again.
    expect(patchButton().disabled).toBe(true);
    const shown = () =>
      [...review(page)!.querySelectorAll(".assistant-patch-title, .assistant-patch-reason, pre")].map((e) => e.textContent);
    expect(shown()).toEqual(["Create new.md", "tighten the intro", "(new file)", "fresh"]);

    // A newer proposal replaces it.
    await propose(
      page,
      { operation: "delete", path: "b.md" },
      pending({ operation: "delete", path: "/w/b.md", reason: null, summary: "Delete b.md", preview: { before: "beta", after: null } }),
    );
    expect(shown()).toEqual(["Delete b.md", "beta", "(delete)"]);
  });

  it("reports a refused proposal and keeps the pending one", async () => {
    const page = await start();
    await propose(page, UPDATE_A, pending());
    await setOutput(page, JSON.stringify({ operation: "update", path: "../x.md", content: "" }));
    await press(page, "Patch");
    await page.step(() => bridge.next("propose_document_patch").reject("Path is outside workspace"));
    expect(toastText(page)).toBe("Patch提案に失敗しました: Path is outside workspace");
    expect(review(page)!.querySelector(".assistant-patch-title")!.textContent).toBe("Update a.md");
  });

  it("decides in the root folder the proposal was made in, even after another root was opened", async () => {
    const page = await start();
    const patch = pending({ operation: "create", path: "/w/new.md", summary: "Create new.md", preview: { before: null, after: "x" } });
    await propose(page, { operation: "create", path: "new.md", content: "x" }, patch);
    await page.step(() => page.byTitle("フォルダをルートとして開く (Ctrl+Shift+O)").click());
    await answer(page, "select_folder_dialog", "/v");
    await answer(page, "get_directory_entries", listing("/v", ["c.md"]), { dirPath: "/v" });

    await press(page, "適用");
    expect(panelButton(page, "適用").disabled).toBe(true);
    await answer(page, "approve_document_patch", applied(patch), { rootDir: "/w", request: { patch_id: patch.id, approve: true } });
    expect(toastText(page)).toBe("Patchを適用しました");
    expect(review(page)).toBeNull();
    // The open document is not the patched file: nothing is read again.
    expect(bridge.pending()).toEqual([]);
  });

  it("rejects without touching the editor, and keeps the proposal when the decision fails", async () => {
    const page = await start("alpha", { autoSave: "false" });
    await page.step(() => setEditorText(page.container, "alpha edited"));
    await propose(page, UPDATE_A, pending());
    await press(page, "却下");
    await page.step(() => bridge.next("approve_document_patch").reject("Patch proposal not found"));
    expect(toastText(page)).toBe("Patch処理に失敗しました: Patch proposal not found");
    expect(console.error).toHaveBeenCalledWith("Failed to resolve assistant patch:", new BridgeError("Patch proposal not found"));
    expect(review(page)).not.toBeNull();

    await press(page, "却下");
    await answer(
      page,
      "approve_document_patch",
      { id: "patch-1700000000-1", status: "rejected", path: "/w/a.md", new_path: null },
      {
        rootDir: "/w",
        request: { patch_id: "patch-1700000000-1", approve: false },
      },
    );
    expect(toastText(page)).toBe("Patchを却下しました");
    expect(review(page)).toBeNull();
    expect([fixture.confirmations, editor(page)]).toEqual([[], "alpha edited"]);
  });
});

describe("a patch on the open document", () => {
  it("replaces the editor text with the file's new text and marks it saved", async () => {
    const page = await start();
    await propose(page, UPDATE_A, pending());
    await press(page, "適用");
    await answer(page, "approve_document_patch", applied(pending()));
    await answer(page, "read_file_with_stamp", stamped("alpha patched"), { path: "/w/a.md" });
    expect(editor(page)).toBe("alpha patched");
    expect(page.container.querySelector(".unsaved-indicator")).toBeNull();
  });

  it("in bilingual mode is read again and translated as an outside change is", async () => {
    localStorage.setItem("bilingualMode", "true");
    localStorage.setItem("translationEngine", "gemini");
    const page = await openRoot(bridge, WORKSPACE);
    await page.step(() => treeRow(page, "a.md").click());
    await answer(page, "read_file_with_stamp", stamped("Hello"));
    await answer(page, "convert_en_to_jp", "こんにちは");
    await answer(page, "get_parent_path", "/w");
    await answer(page, "get_directory_compact", compact(listing("/w", WORKSPACE)));
    await toggleAssistant(page);

    await propose(page, UPDATE_A, pending());
    await press(page, "適用");
    await answer(page, "approve_document_patch", applied(pending()));
    await answer(page, "read_file_with_stamp", stamped("Hello again"), { path: "/w/a.md" });
    await answer(page, "convert_en_to_jp", "またこんにちは", { enContent: "Hello again", engine: "gemini", apiKey: "AIza-test" });
    expect(editor(page)).toBe("またこんにちは");
    // The English base is the patched file: switching back converts against it.
    await page.step(() => page.container.querySelector<HTMLElement>(".bilingual-toggle-badge")!.click());
    expect(bridge.next("convert_jp_to_en").args).toMatchObject({ jpContent: "またこんにちは", existingEnContent: "Hello again" });
  });

  it("saves unsaved edits first when auto-save is on", async () => {
    const page = await start();
    await page.step(() => setEditorText(page.container, "alpha edited"));
    await propose(page, UPDATE_A, pending());
    await press(page, "適用");
    expect(bridge.pending().map((c) => c.cmd)).toEqual(["write_file_content"]);
    await answer(page, "write_file_content", "s2", { path: "/w/a.md", content: "alpha edited", expectedStamp: "stamp of alpha" });
    await answer(page, "approve_document_patch", applied(pending()));
    await answer(page, "read_file_with_stamp", stamped("alpha patched"));
    expect(editor(page)).toBe("alpha patched");
  });

  it.each<[string, boolean[], boolean]>([
    ["keeps the edits and applies nothing when they are kept", [false, false], false],
    ["applies and reads the file without asking again once the edits are given up", [false, true], true],
  ])("asks when auto-save is off: %s", async (_name, answers, appliesIt) => {
    const page = await start("alpha", { autoSave: "false" });
    await page.step(() => setEditorText(page.container, "alpha edited"));
    await propose(page, UPDATE_A, pending());
    confirmAnswers = answers;
    await press(page, "適用");
    expect(fixture.confirmations).toEqual(["「a.md」に未保存の変更があります。保存しますか？", "「a.md」の未保存の変更を破棄しますか？"]);
    if (!appliesIt) {
      expect(bridge.pending()).toEqual([]);
      expect([editor(page), review(page) !== null, panelButton(page, "適用").disabled]).toEqual(["alpha edited", true, false]);
      return;
    }
    // The patch is the page's own change: no check looks at the file while it is applied.
    const checks = bridge.commands().filter((c) => c === "check_file_stamp").length;
    await page.step(() => vi.advanceTimersByTimeAsync(DISK_CHECK_MS * 3));
    expect(bridge.commands().filter((c) => c === "check_file_stamp")).toHaveLength(checks);
    await answer(page, "approve_document_patch", applied(pending()));
    await answer(page, "read_file_with_stamp", stamped("alpha patched"));
    expect(editor(page)).toBe("alpha patched");
    expect(fixture.confirmations).toHaveLength(2);
    expect(page.container.querySelector(".conflict-modal")).toBeNull();
  });

  it("closes the document the patch deleted", async () => {
    const page = await start();
    const patch = pending({ operation: "delete", summary: "Delete a.md", preview: { before: "alpha", after: null } });
    await propose(page, { operation: "delete", path: "a.md" }, patch);
    await press(page, "適用");
    await answer(page, "approve_document_patch", applied(patch));
    // The tree loses the file.
    await answer(page, "get_directory_entries", listing("/w", ["b.md"]), { dirPath: "/w" });
    expect(treeNames(page)).toEqual(["b.md"]);
    expect([editor(page), shownName(page), bridge.pending()]).toEqual([null, null, []]);
    expect(page.container.querySelector(".toolbar")!.textContent).toBe("ドキュメント未選択");
    // The panel stays, with no proposal and no failure.
    expect([panel(page) !== null, review(page), toastText(page)]).toEqual([true, null, "Patchを適用しました"]);
  });

  it.each<[string, string, string, string, [string, string[]]]>([
    ["the document itself", "/w/sub/a.md", "/w/docs/c.md", "/w/docs/c.md", ["/w/sub", []]],
    ["a folder holding it", "/w/sub", "/w/moved", "/w/moved/a.md", ["/w", ["moved/"]]],
  ])("follows a rename of %s to the new path, unsaved edits saved first", async (_name, from, to, now, [folder, names]) => {
    localStorage.setItem("autoSave", "false");
    const page = await openRoot(bridge, ["sub/"]);
    await page.step(() => bridge.emit("open-file-event", "/w/sub/a.md"));
    await finishOpen(page, "/w/sub/a.md", "alpha", "/w/sub", ["a.md"]);
    await toggleAssistant(page);
    const patch = pending({ operation: "rename", path: from, new_path: to, summary: "Rename", preview: { before: null, after: null } });
    await setOutput(page, JSON.stringify({ operation: "rename", path: from, new_path: to }));
    await press(page, "Patch");
    await answer(page, "propose_document_patch", patch);
    await page.step(() => setEditorText(page.container, "alpha edited"));
    confirmAnswers = [true];
    await press(page, "適用");
    await answer(page, "write_file_content", "s2", { path: "/w/sub/a.md", content: "alpha edited", expectedStamp: "stamp of alpha" });
    await answer(page, "approve_document_patch", applied(patch));
    // Only the loaded folder of the tree that changed is listed again.
    await answer(page, "get_directory_entries", listing(folder, names), { dirPath: folder });
    expect(bridge.pending()).toEqual([]);
    expect([shownName(page), editor(page)]).toEqual([now.slice(now.lastIndexOf("/") + 1), "alpha edited"]);
    // A save now writes under the new path.
    await page.step(() => setEditorText(page.container, "alpha edited twice"));
    await page.step(() => page.byTitle("ファイルを保存 (Ctrl+S)").click());
    expect(bridge.next("write_file_content").args).toEqual({ path: now, content: "alpha edited twice", expectedStamp: "s2" });
  });
});
