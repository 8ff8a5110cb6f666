import { useCallback, useMemo } from "react";
import { toggledPath } from "../files/collections";
import type { StoredSettings } from "../settings";
import { writeClipboard } from "./copy";
import type { UpdateSetting } from "./storedSettings";

/** The work board and the path pins, stored as settings; each change says what it did. */
export function usePathCollections(settings: StoredSettings, updateSetting: UpdateSetting, showToast: (message: string) => void) {
  const { workBoardPaths, markedPaths } = settings;
  const onBoard = useMemo(() => new Set(workBoardPaths), [workBoardPaths]);
  const pinned = useMemo(() => new Set(markedPaths), [markedPaths]);

  const toggleBoard = useCallback(
    (path: string) => {
      const removing = onBoard.has(path);
      updateSetting("workBoardPaths", toggledPath(workBoardPaths, path));
      showToast(removing ? "作業ボードから外しました" : "作業ボードに置きました");
    },
    [onBoard, workBoardPaths, updateSetting, showToast],
  );

  const togglePin = useCallback(
    (path: string) => {
      const removing = pinned.has(path);
      updateSetting("markedPaths", toggledPath(markedPaths, path));
      showToast(removing ? "コピー用ピンを外しました" : "フルパスコピー用にピン止めしました");
    },
    [pinned, markedPaths, updateSetting, showToast],
  );

  const clearBoard = useCallback(() => {
    updateSetting("workBoardPaths", []);
    showToast("作業ボードを空にしました");
  }, [updateSetting, showToast]);

  const clearPins = useCallback(() => {
    updateSetting("markedPaths", []);
    showToast("コピー用ピンを空にしました");
  }, [updateSetting, showToast]);

  const copyAllPins = useCallback(async () => {
    if (markedPaths.length === 0) {
      showToast("コピー用ピンがありません");
      return;
    }
    try {
      await writeClipboard(markedPaths.join("\n"));
      showToast("ピン止めしたフルパスをコピーしました");
    } catch (error) {
      console.error("Failed to copy marked paths:", error);
      showToast("コピーに失敗しました");
    }
  }, [markedPaths, showToast]);

  const seen = settings.seenModifiedByPath;
  return useMemo(
    () => ({
      boardPaths: workBoardPaths,
      pinPaths: markedPaths,
      onBoard,
      pinned,
      toggleBoard,
      togglePin,
      clearBoard,
      clearPins,
      copyAllPins,
      seen,
    }),
    [workBoardPaths, markedPaths, onBoard, pinned, toggleBoard, togglePin, clearBoard, clearPins, copyAllPins, seen],
  );
}

export type PathCollections = ReturnType<typeof usePathCollections>;
