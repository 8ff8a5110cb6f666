import { useCallback, useMemo, useRef, useState } from "react";
import { extractPatchProposal, proposalKey } from "../assistant/patchProposal";
import { renderTaskContext } from "../assistant/taskContext";
import { errorText, invoke } from "../bridge";
import { beforeLastSlash, isInside, pathAfterRename } from "../files/paths";
import type { CodexAssistantRunResponse, PendingPatch } from "../generated/bridge";
import { areasOf, type AreasRef } from "./areas";
import { writeClipboard } from "./copy";
import { documentAt } from "./editor";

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

/**
 * The assistant panel's state and flows: a context pack of the root folder rendered as the task
 * context, one Codex turn on it, and the patch proposal found in the output, filed, reviewed and
 * applied or rejected. It lives as long as the page, across documents and root folders.
 */
export function useAssistant(areas: AreasRef, showToast: (message: string) => void) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [output, setOutputState] = useState("");
  const [building, setBuilding] = useState(false);
  const [running, setRunning] = useState(false);
  const [pending, setPendingState] = useState<PendingProposal | null>(null);
  const [deciding, setDecidingState] = useState(false);
  const decidingRef = useRef(false);
  const queryRef = useRef("");
  const outputRef = useRef("");
  const pendingRef = useRef<PendingProposal | null>(null);
  // Proposals filed in this page life: one that stays in the output is not found again.
  const [filed, setFiledState] = useState<ReadonlySet<string>>(() => new Set());
  const filedRef = useRef(filed);
  // A later proposal's answer replaces an earlier one's, whichever arrives first.
  const proposalTicket = useRef(0);
  const toastRef = useRef(showToast);
  toastRef.current = showToast;

  const proposalFound = useMemo(() => {
    try {
      return extractPatchProposal(output, filed) !== null;
    } catch {
      return false;
    }
  }, [output, filed]);

  const flows = useMemo(() => {
    const toast = (message: string) => toastRef.current(message);
    const rootPath = () => areasOf(areas).fileBrowser.rootFolder?.path ?? null;
    const openDocument = () => areasOf(areas).editor.documentRef.current;
    const setOutput = (text: string) => {
      outputRef.current = text;
      setOutputState(text);
    };
    const setDeciding = (value: boolean) => {
      decidingRef.current = value;
      setDecidingState(value);
    };
    const setPending = (next: PendingProposal | null) => {
      pendingRef.current = next;
      setPendingState(next);
    };

    /** Renders a context pack of the root folder into the output; null when there is none. */
    const buildContextPack = async (): Promise<string | null> => {
      const root = rootPath();
      if (!root) {
        toast("フォルダを開いてからAssistantを使ってください");
        return null;
      }
      const active = openDocument();
      const query = queryRef.current.trim() || active?.name || DEFAULT_QUERY;
      setBuilding(true);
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
        setBuilding(false);
      }
    };

    const runCodex = async () => {
      const root = rootPath();
      if (!root) {
        toast("フォルダを開いてからCodexを実行してください");
        return;
      }
      let context = outputRef.current.trim();
      if (!context) context = (await buildContextPack())?.trim() ?? "";
      if (!context) {
        toast("先にContext Packを生成してください");
        return;
      }
      const prompt = queryRef.current.trim() || DEFAULT_PROMPT;
      const given = outputRef.current;
      setRunning(true);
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
        const before = outputRef.current === given ? context : outputRef.current;
        setOutput(before + codexSection(answer));
      } catch (error) {
        console.error("Failed to run Codex assistant:", error);
        toast("Codex実行に失敗しました: " + errorText(error));
      } finally {
        setRunning(false);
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
        proposal = extractPatchProposal(outputRef.current, filedRef.current);
      } catch {
        proposal = null;
      }
      if (!proposal) {
        toast("JSON形式のpatch提案が見つかりません");
        return;
      }
      const ticket = ++proposalTicket.current;
      try {
        const patch = await invoke("propose_document_patch", { rootDir: root, request: proposal });
        filedRef.current = new Set(filedRef.current).add(proposalKey(proposal));
        setFiledState(filedRef.current);
        if (ticket !== proposalTicket.current) return;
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
      void areasOf(areas).fileBrowser.refreshFolders(changed.map(beforeLastSlash));
    };

    /** After an applied patch: the open document follows a rename, goes with a deletion, or is read again. */
    const followAppliedPatch = async (patch: PendingPatch, givenUp: string | null) => {
      const { editor, documents } = areasOf(areas);
      const document = editor.documentRef.current;
      if (!document || !touches(patch, document.path)) return;
      if (patch.operation === "delete") {
        editor.closeDocument();
        return;
      }
      const moved = patch.operation === "rename" && patch.new_path !== null ? pathAfterRename(document.path, patch.path, patch.new_path) : null;
      if (moved) {
        editor.setOpenDocument(documentAt(moved));
        return;
      }
      await documents.reloadAfterPatch(document.path, givenUp);
    };

    const decide = async (approve: boolean) => {
      const proposal = pendingRef.current;
      // One decision at a time: a second click would only find the proposal gone.
      if (!proposal || decidingRef.current) return;
      const { editor, documents } = areasOf(areas);
      setDeciding(true);
      // The patch changes files on disk: the open document's is looked at once the patch is through.
      const resumeChecks = documents.holdDiskChecks();
      try {
        let givenUp: string | null = null;
        const document = editor.documentRef.current;
        if (approve && document && touches(proposal.patch, document.path)) {
          // The editor's text must not be lost under the patch, nor be saved over it afterwards.
          if (!(await documents.flushOrAsk())) return;
          if (editor.documentRef.current === document && !editor.savedRef.current) givenUp = editor.currentText();
        }
        const answer = await invoke("approve_document_patch", {
          rootDir: proposal.rootDir,
          request: { patch_id: proposal.patch.id, approve },
        });
        toast(answer.status === "applied" ? "Patchを適用しました" : "Patchを却下しました");
        if (pendingRef.current === proposal) setPending(null);
        if (approve) {
          showInBrowser(proposal.patch);
          await followAppliedPatch(proposal.patch, givenUp);
        }
      } catch (error) {
        console.error("Failed to resolve assistant patch:", error);
        toast("Patch処理に失敗しました: " + errorText(error));
      } finally {
        resumeChecks();
        setDeciding(false);
      }
    };

    const copyOutput = async () => {
      const text = outputRef.current;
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
      buildContextPack: () => void buildContextPack(),
      runCodex: () => void runCodex(),
      proposePatch: () => void proposePatch(),
      approve: () => void decide(true),
      reject: () => void decide(false),
      copyOutput: () => void copyOutput(),
      setOutput,
      setQuery(text: string) {
        queryRef.current = text;
        setQuery(text);
      },
    };
  }, [areas]);

  const toggle = useCallback(() => setOpen((value) => !value), []);
  const close = useCallback(() => setOpen(false), []);

  return { open, toggle, close, query, output, building, running, pending, deciding, proposalFound, ...flows };
}

export type Assistant = ReturnType<typeof useAssistant>;
