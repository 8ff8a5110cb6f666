import { useCallback, useRef, useState } from "react";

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

/**
 * The open document's file as the toolbar shows it, and the question asked when it changed under
 * unsaved edits: one question at a time, a second asker waiting for the same answer.
 */
export function useDiskState() {
  const [status, setStatusState] = useState<DiskStatus>(DISK_CLEAN);
  const [question, setQuestion] = useState<ConflictQuestion | null>(null);
  const asking = useRef<Promise<ConflictChoice> | null>(null);

  const setStatus = useCallback((next: DiskStatus) => {
    setStatusState((now) =>
      now.readOnly === next.readOnly && now.missing === next.missing && now.conflict === next.conflict ? now : next,
    );
  }, []);

  const askConflict = useCallback((name: string): Promise<ConflictChoice> => {
    asking.current ??= new Promise<ConflictChoice>((resolve) => {
      setQuestion({
        name,
        answer(choice) {
          asking.current = null;
          setQuestion(null);
          resolve(choice);
        },
      });
    });
    return asking.current;
  }, []);

  return { status, setStatus, question, askConflict };
}

export type DiskState = ReturnType<typeof useDiskState>;
