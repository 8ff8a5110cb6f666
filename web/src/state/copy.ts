import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import { convertForCopy, type CopyFormat } from "../editing/copyFormats";
import type { EditorState } from "./editor";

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

/** The copy buttons: a path, or the open document's text as Markdown, plain text or post text. */
export function useCopy(showToast: (message: string) => void, now: () => Pick<EditorState, "openDocument">, currentText: () => string) {
  const [pathCopied, setPathCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copyPath = useCallback(
    async (path: string) => {
      try {
        await writeClipboard(path);
      } catch (error) {
        console.error("Failed to copy path to clipboard:", error);
        return;
      }
      setPathCopied(true);
      showToast("パスをクリップボードにコピーしました");
      // One flag for every path copy: the latest copy decides when it clears.
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setPathCopied(false), PATH_COPIED_MS);
    },
    [showToast],
  );

  const copyText = useCallback(
    async (format: CopyFormat) => {
      if (!now().openDocument) {
        showToast("ファイルを開いてから本文をコピーしてください");
        return;
      }
      try {
        await writeClipboard(convertForCopy(currentText(), format));
        showToast(COPIED_TOASTS[format]);
      } catch (error) {
        console.error("Failed to copy content:", error);
        showToast("本文コピーに失敗しました");
      }
    },
    [now, currentText, showToast],
  );

  return { pathCopied, copyPath, copyText };
}

export type Copy = ReturnType<typeof useCopy>;
