import { useMemo } from "react";

/** The flows that move documents between disk and the editor, as the shell's shortcuts, menu and events reach them. */
export interface DocumentFlows {
  save(silent: boolean): void;
  openFileDialog(): void;
  openFolderDialog(): void;
  open(path: string): void;
  /** The remote access server saved this file. */
  reloadAfterOutsideChange(path: string): void;
  /** Reads the start-up argument; the shell calls it once per page life. */
  handleStartupArgument(): void;
}

const nothing = () => undefined;

export function useDocuments(): DocumentFlows {
  return useMemo(
    () => ({
      save: nothing,
      openFileDialog: nothing,
      openFolderDialog: nothing,
      open: nothing,
      reloadAfterOutsideChange: nothing,
      handleStartupArgument: nothing,
    }),
    [],
  );
}
