// A stand-in for the document flows in tests of the areas around them: opening reads the file and
// shows it, the open-folder dialog makes its folder the root folder; nothing else happens.

import { useState } from "react";
import { invoke } from "../bridge";
import type { DocumentDeps, DocumentFlows } from "../state/documents";
import { documentAt } from "../state/editor";

export function useDocumentsDouble({ editor, fileBrowser }: DocumentDeps): DocumentFlows {
  const [flows] = useState((): DocumentFlows => ({
    save: () => undefined,
    openFileDialog: () => undefined,
    async openFolderDialog() {
      const path = await invoke("select_folder_dialog", {});
      if (path) await fileBrowser.makeRootFolder(path);
    },
    async open(path: string) {
      const text = await invoke("read_file_content", { path });
      editor.setOpenDocument(documentAt(path));
      editor.replaceText(text);
      editor.setSaved(true);
      return true;
    },
    reloadAfterOutsideChange: () => undefined,
    checkDisk: () => undefined,
    holdDiskChecks: () => () => undefined,
    reloadAfterPatch: async () => undefined,
    handleStartupArgument: () => undefined,
    switchBilingual: () => undefined,
    flushOrAsk: async () => true,
    closeSettings: async () => true,
    restart: async () => false,
    hasUnsavedEdits: () => false,
    quit: async () => false,
  }));
  return flows;
}
