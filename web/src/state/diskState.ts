import { createStore } from "./store";

/** What the toolbar shows about the open document's file. */
export interface DiskStatus {
  /** The file may not be written: every save of it is refused. */
  readOnly: boolean;
  /** The file was deleted on disk; its text lives on in the editor only. */
  missing: boolean;
  /** The file changed on disk under unsaved edits, and the person has not chosen yet. */
  conflict: boolean;
}

export const DISK_CLEAN: DiskStatus = { readOnly: false, missing: false, conflict: false };

/** Keep the file's new text, write the editor's over it, or write the editor's into a copy; or decide later. */
export type ConflictChoice = "theirs" | "mine" | "copy" | "cancel";

export interface ConflictQuestion {
  /** The document's name. */
  name: string;
  answer(choice: ConflictChoice): void;
}

export interface DiskState {
  status: DiskStatus;
  question: ConflictQuestion | null;
}

/**
 * The open document's file as the toolbar shows it, and the question asked when it changed under
 * unsaved edits: one question at a time, a second asker waiting for the same answer.
 */
export function createDiskState() {
  const store = createStore<DiskState>({ status: DISK_CLEAN, question: null });
  let asking: Promise<ConflictChoice> | null = null;
  return {
    store,
    setStatus(next: DiskStatus) {
      const now = store.get().status;
      if (now.readOnly !== next.readOnly || now.missing !== next.missing || now.conflict !== next.conflict) store.set({ status: next });
    },
    askConflict(name: string): Promise<ConflictChoice> {
      asking ??= new Promise<ConflictChoice>((resolve) => {
        store.set({
          question: {
            name,
            answer(choice) {
              asking = null;
              store.set({ question: null });
              resolve(choice);
            },
          },
        });
      });
      return asking;
    },
  };
}
