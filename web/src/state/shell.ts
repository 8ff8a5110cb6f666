import { createContext, useContext } from "react";
import type { StoredSettings } from "../settings";
import type { SecretsState, SetSecret } from "./secrets";
import type { UpdateSetting } from "./storedSettings";

/** What the page shell shares with every screen area. */
export interface Shell {
  insideShell: boolean;
  showToast: (message: string) => void;
  setBusy: (visible: boolean, text: string) => void;
  settings: StoredSettings;
  updateSetting: UpdateSetting;
  secrets: SecretsState;
  setSecret: SetSecret;
}

export const ShellContext = createContext<Shell | null>(null);

export function useShell(): Shell {
  const shell = useContext(ShellContext);
  if (!shell) throw new Error("useShell needs the page shell around it");
  return shell;
}
