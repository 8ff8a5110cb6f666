import { invoke } from "../bridge";
import { convertForCopy, type CopyFormat } from "../editing/copyFormats";
import type { EditorState } from "./editor";
import { createStore } from "./store";

export const PATH_COPIED_MS = 2000;

const COPIED_TOASTS: Record<CopyFormat, string> = {
  markdown: "本文をMarkdownでコピーしました",
  plain: "本文をプレーンテキストでコピーしました",
  readable: "本文を投稿向けテキストでコピーしました",
};

export function writeClipboard(text: string): Promise<void> {
  if (!navigator.clipboard) return Promise.reject(new Error("the clipboard is not available"));
  return navigator.clipboard.writeText(text);
}

/**
 * The clipboard's text, for the editors' paste: the one place that reads it. The native side reads
 * it (the web view refuses the page's own reads); null when the clipboard holds no text.
 */
export function readClipboard(): Promise<string | null> {
  return invoke("read_clipboard_text", {});
}

export interface CopyDeps {
  showToast(message: string): void;
  editor: { now(): Pick<EditorState, "openDocument">; currentText(): string };
}

/** The copy buttons: a path, or the open document's text as Markdown, plain text or post text. */
export function createCopy({ showToast, editor }: CopyDeps) {
  const store = createStore({ pathCopied: false });
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    store,
    async copyPath(path: string) {
      try {
        await writeClipboard(path);
      } catch (error) {
        console.error("Failed to copy path to clipboard:", error);
        return;
      }
      store.set({ pathCopied: true });
      showToast("パスをクリップボードにコピーしました");
      // One flag for every path copy: the latest copy decides when it clears.
      clearTimeout(timer);
      timer = setTimeout(() => store.set({ pathCopied: false }), PATH_COPIED_MS);
    },
    async copyText(format: CopyFormat) {
      if (!editor.now().openDocument) {
        showToast("ファイルを開いてから本文をコピーしてください");
        return;
      }
      try {
        await writeClipboard(convertForCopy(editor.currentText(), format));
        showToast(COPIED_TOASTS[format]);
      } catch (error) {
        console.error("Failed to copy content:", error);
        showToast("本文コピーに失敗しました");
      }
    },
    /** Stops the pending clearing; the page calls it when it ends. */
    dispose: () => clearTimeout(timer),
  };
}
