import { useMemo } from "react";
import { toggledPath } from "../files/collections";
import type { StoredSettings } from "../settings";
import { writeClipboard } from "./copy";
import type { UpdateSetting } from "./storedSettings";

export interface PathCollectionsDeps {
  /** The stored settings as of now. */
  settings(): StoredSettings;
  updateSetting: UpdateSetting;
  showToast(message: string): void;
}

/** The work board and the path pins, stored as settings; each change says what it did. */
export function createPathCollections({ settings, updateSetting, showToast }: PathCollectionsDeps) {
  return {
    toggleBoard(path: string) {
      const paths = settings().workBoardPaths;
      updateSetting("workBoardPaths", toggledPath(paths, path));
      showToast(paths.includes(path) ? "作業ボードから外しました" : "作業ボードに置きました");
    },
    togglePin(path: string) {
      const paths = settings().markedPaths;
      updateSetting("markedPaths", toggledPath(paths, path));
      showToast(paths.includes(path) ? "コピー用ピンを外しました" : "フルパスコピー用にピン止めしました");
    },
    clearBoard() {
      updateSetting("workBoardPaths", []);
      showToast("作業ボードを空にしました");
    },
    clearPins() {
      updateSetting("markedPaths", []);
      showToast("コピー用ピンを空にしました");
    },
    async copyAllPins() {
      const paths = settings().markedPaths;
      if (paths.length === 0) {
        showToast("コピー用ピンがありません");
        return;
      }
      try {
        await writeClipboard(paths.join("\n"));
        showToast("ピン止めしたフルパスをコピーしました");
      } catch (error) {
        console.error("Failed to copy marked paths:", error);
        showToast("コピーに失敗しました");
      }
    },
  };
}

export type PathCollectionsArea = ReturnType<typeof createPathCollections>;

/** The board and the pins as the settings of this render hold them, with the area's actions. */
export function usePathCollections(area: PathCollectionsArea, settings: StoredSettings) {
  const { workBoardPaths, markedPaths, seenModifiedByPath } = settings;
  const onBoard = useMemo(() => new Set(workBoardPaths), [workBoardPaths]);
  const pinned = useMemo(() => new Set(markedPaths), [markedPaths]);
  return useMemo(
    () => ({ ...area, boardPaths: workBoardPaths, pinPaths: markedPaths, onBoard, pinned, seen: seenModifiedByPath }),
    [area, workBoardPaths, markedPaths, onBoard, pinned, seenModifiedByPath],
  );
}

export type PathCollections = ReturnType<typeof usePathCollections>;
