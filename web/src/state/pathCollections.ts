import { useCallback, useMemo } from "react";
import { toggledPath } from "../files/collections";
import type { StoredSettings } from "../settings";
import type { UpdateSetting } from "./storedSettings";

/** The work board and the path pins, stored as settings; each toggle says what it did. */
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

  const seen = settings.seenModifiedByPath;
  return useMemo(() => ({ onBoard, pinned, toggleBoard, togglePin, seen }), [onBoard, pinned, toggleBoard, togglePin, seen]);
}

export type PathCollections = ReturnType<typeof usePathCollections>;
