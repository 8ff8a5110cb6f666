import { useMemo, useState } from "react";
import { extractPatchProposal, proposalKey } from "../assistant/patchProposal";
import { renderTaskContext } from "../assistant/taskContext";
import { errorText, invoke } from "../bridge";
import { beforeLastSlash, isInside, pathAfterRename } from "../files/paths";
import { latestOnly } from "../latestOnly";
import type { CodexAssistantRunResponse, PendingPatch } from "../generated/bridge";
import { writeClipboard } from "./copy";
import type { DocumentFlows } from "./documents";
import { documentAt, type EditorArea } from "./editor";
import type { FileBrowserArea } from "./fileBrowser";
import { createStore, useStore } from "./store";

export const CODEX_TIMEOUT_MS = 180_000;
export const DEFAULT_QUERY = "現在の文書に関連する実装文脈";
export const DEFAULT_PROMPT = "この文脈を読んで、必要な実装方針とpatch提案を返してください。";

/** A proposal waiting for the person's decision, with the root folder it was proposed in. */
export interface PendingProposal {
  patch: PendingPatch;
  rootDir: string;
}

/** The section a Codex answer appends to the context it was given. */
export function codexSection(answer: CodexAssistantRunResponse): string {
  const head = answer.ok
    ? `\n\n---\n\n# Codex Result\n\nThread: ${answer.thread_id ?? "(unknown)"}\n\n`
    : `\n\n---\n\n# Codex Error\n\n${answer.error ?? "unknown error"}\n\n`;
  return head + (answer.result_text || "(no text result)");
}

/** Whether a patch on path (and new path) changes the file at open, or a folder holding it. */
function touches(patch: PendingPatch, open: string): boolean {
  const at = (target: string | null) => target !== null && (target === open || isInside(open, target));
  return at(patch.path) || at(patch.new_path);
}

/** The areas an approved patch reaches: the open document, the browser's folders, the document flows. */
export interface AssistantDeps {
  editor: Pick<EditorArea, "now" | "currentText" | "closeDocument" | "setOpenDocument">;
  fileBrowser: Pick<FileBrowserArea, "now" | "refreshFolders">;
  documents: Pick<DocumentFlows, "reloadAfterPatch" | "holdDiskChecks" | "flushOrAsk">;
  showToast(message: string): void;
}

export interface AssistantState {
  open: boolean;
  query: string;
  output: string;
  building: boolean;
  running: boolean;
  pending: PendingProposal | null;
  deciding: boolean;
  /** Proposals filed in this page life: one that stays in the output is not found again. */
  filed: ReadonlySet<string>;
}

/**
 * The assistant panel's state and flows, made once per page: a context pack of the root folder
 * rendered as the task context, one Codex turn on it, and the patch proposal found in the output,
 * filed, reviewed and applied or rejected. It lives as long as the page, across documents and root
 * folders.
 */
export function createAssistant({ editor, fileBrowser, documents, showToast: toast }: AssistantDeps) {
  const store = createStore<AssistantState>({
    open: false,
    query: "",
    output: "",
    building: false,
    running: false,
    pending: null,
    deciding: false,
    filed: new Set(),
  });
  const now = store.get;
  // A later proposal's answer replaces an earlier one's, whichever arrives first.
  const proposals = latestOnly();
  const rootPath = () => fileBrowser.now().rootFolder?.path ?? null;
  const openDocument = () => editor.now().openDocument;
  const setOutput = (output: string) => store.set({ output });
  const setPending = (pending: PendingProposal | null) => store.set({ pending });

  /** Renders a context pack of the root folder into the output; null when there is none. */
  const buildContextPack = async (): Promise<string | null> => {
    const root = rootPath();
    if (!root) {
      toast("フォルダを開いてからAssistantを使ってください");
      return null;
    }
    const active = openDocument();
    const query = now().query.trim() || active?.name || DEFAULT_QUERY;
    store.set({ building: true });
    try {
      const response = await invoke("create_context_pack", {
        request: { root_dir: root, query, token_budget: 4000, limit: 8, path_filters: [] },
      });
      const context = renderTaskContext(response, active?.path ?? null);
      setOutput(context);
      return context;
    } catch (error) {
      console.error("Failed to build assistant context pack:", error);
      toast("Context Pack生成に失敗しました: " + errorText(error));
      return null;
    } finally {
      store.set({ building: false });
    }
  };

  const runCodex = async () => {
    const root = rootPath();
    if (!root) {
      toast("フォルダを開いてからCodexを実行してください");
      return;
    }
    let context = now().output.trim();
    if (!context) context = (await buildContextPack())?.trim() ?? "";
    if (!context) {
      toast("先にContext Packを生成してください");
      return;
    }
    const prompt = now().query.trim() || DEFAULT_PROMPT;
    const given = now().output;
    store.set({ running: true });
    try {
      const answer = await invoke("codex_assistant_run", {
        request: {
          workspace: root,
          prompt,
          context_markdown: context,
          active_path: openDocument()?.path ?? null,
          timeout_ms: CODEX_TIMEOUT_MS,
        },
      });
      // Text typed into the output while the agent worked stays: the answer goes after it.
      const before = now().output === given ? context : now().output;
      setOutput(before + codexSection(answer));
    } catch (error) {
      console.error("Failed to run Codex assistant:", error);
      toast("Codex実行に失敗しました: " + errorText(error));
    } finally {
      store.set({ running: false });
    }
  };

  const proposePatch = async () => {
    const root = rootPath();
    if (!root) {
      toast("フォルダを開いてからPatch提案を作成してください");
      return;
    }
    let proposal;
    try {
      proposal = extractPatchProposal(now().output, now().filed);
    } catch {
      proposal = null;
    }
    if (!proposal) {
      toast("JSON形式のpatch提案が見つかりません");
      return;
    }
    const stillLatest = proposals.begin();
    try {
      const patch = await invoke("propose_document_patch", { rootDir: root, request: proposal });
      store.set((state) => ({ filed: new Set(state.filed).add(proposalKey(proposal)) }));
      if (!stillLatest()) return;
      setPending({ patch, rootDir: root });
      toast("Patch提案を承認待ちにしました");
    } catch (error) {
      console.error("Failed to propose assistant patch:", error);
      toast("Patch提案に失敗しました: " + errorText(error));
    }
  };

  /** A patch that adds, moves or removes a file changes the folders the browser shows. */
  const showInBrowser = (patch: PendingPatch) => {
    if (patch.operation === "update") return;
    const changed = [patch.path, patch.new_path].filter((path): path is string => path !== null);
    void fileBrowser.refreshFolders(changed.map(beforeLastSlash));
  };

  /** After an applied patch: the open document follows a rename, goes with a deletion, or is read again. */
  const followAppliedPatch = async (patch: PendingPatch, givenUp: string | null) => {
    const document = editor.now().openDocument;
    if (!document || !touches(patch, document.path)) return;
    if (patch.operation === "delete") {
      editor.closeDocument();
      return;
    }
    const moved =
      patch.operation === "rename" && patch.new_path !== null ? pathAfterRename(document.path, patch.path, patch.new_path) : null;
    if (moved) {
      editor.setOpenDocument(documentAt(moved));
      return;
    }
    await documents.reloadAfterPatch(document.path, givenUp);
  };

  const decide = async (approve: boolean) => {
    const proposal = now().pending;
    // One decision at a time: a second click would only find the proposal gone.
    if (!proposal || now().deciding) return;
    store.set({ deciding: true });
    // The patch changes files on disk: the open document's is looked at once the patch is through.
    const resumeChecks = documents.holdDiskChecks();
    try {
      let givenUp: string | null = null;
      const document = editor.now().openDocument;
      if (approve && document && touches(proposal.patch, document.path)) {
        // The editor's text must not be lost under the patch, nor be saved over it afterwards.
        if (!(await documents.flushOrAsk())) return;
        if (editor.now().openDocument === document && !editor.now().saved) givenUp = editor.currentText();
      }
      const answer = await invoke("approve_document_patch", {
        rootDir: proposal.rootDir,
        request: { patch_id: proposal.patch.id, approve },
      });
      toast(answer.status === "applied" ? "Patchを適用しました" : "Patchを却下しました");
      if (now().pending === proposal) setPending(null);
      if (approve) {
        showInBrowser(proposal.patch);
        await followAppliedPatch(proposal.patch, givenUp);
      }
    } catch (error) {
      console.error("Failed to resolve assistant patch:", error);
      toast("Patch処理に失敗しました: " + errorText(error));
    } finally {
      resumeChecks();
      store.set({ deciding: false });
    }
  };

  const copyOutput = async () => {
    const text = now().output;
    if (!text.trim()) return;
    try {
      await writeClipboard(text);
      toast("Codex用コンテキストをコピーしました");
    } catch (error) {
      console.error("Failed to copy assistant output:", error);
      toast("コピーに失敗しました");
    }
  };

  return {
    store,
    now,
    buildContextPack: () => void buildContextPack(),
    runCodex: () => void runCodex(),
    proposePatch: () => void proposePatch(),
    approve: () => void decide(true),
    reject: () => void decide(false),
    copyOutput: () => void copyOutput(),
    setOutput,
    setQuery: (query: string) => store.set({ query }),
    toggle: () => store.set((state) => ({ open: !state.open })),
    close: () => store.set({ open: false }),
  };
}

export type AssistantArea = ReturnType<typeof createAssistant>;

/** The assistant, made once per page. */
export function useAssistant(deps: AssistantDeps): AssistantArea {
  const [area] = useState(() => createAssistant(deps));
  return area;
}

/** The panel's state as of this render, and whether the output holds a proposal not filed yet. */
export function useAssistantView(area: AssistantArea) {
  const state = useStore(area.store, (s) => s);
  const { output, filed } = state;
  const proposalFound = useMemo(() => {
    try {
      return extractPatchProposal(output, filed) !== null;
    } catch {
      return false;
    }
  }, [output, filed]);
  return useMemo(() => ({ ...area, ...state, proposalFound }), [area, state, proposalFound]);
}

export type Assistant = ReturnType<typeof useAssistantView>;
