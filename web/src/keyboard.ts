// Which window-wide shortcut a key press means. Mod is Command on a Mac and Control elsewhere.

export type ShortcutAction = "save" | "find" | "openFolder" | "openFile" | "toggleSidebar" | "zen" | "leaveZen" | "closeFindBar";

export interface KeyPress {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
}

export interface ShortcutState {
  isMac: boolean;
  zenMode: boolean;
  findBarOpen: boolean;
}

export function isMacPlatform(platform: string): boolean {
  return platform.toUpperCase().includes("MAC");
}

/** The action of a key press, tested in a fixed order; null lets the key pass to the focused element. */
export function shortcutFor(press: KeyPress, state: ShortcutState): ShortcutAction | null {
  const mod = state.isMac ? press.metaKey : press.ctrlKey;
  // Compared in lower case so that Shift does not change the letter.
  const key = press.key.toLowerCase();
  if (mod && key === "s") return "save";
  if (mod && key === "f") return "find";
  if (mod && key === "o" && press.shiftKey) return "openFolder";
  if (mod && key === "o") return "openFile";
  if (mod && key === "\\") return "toggleSidebar";
  if (key === "f10") return "zen";
  if (key === "escape" && state.zenMode) return "leaveZen";
  if (key === "escape" && state.findBarOpen) return "closeFindBar";
  return null;
}

/**
 * A key press that belongs to an input method's composition, such as the Enter that confirms a
 * Japanese conversion. WebKit ends the composition before that key's event, so only its key code (229)
 * tells it apart.
 */
export function isComposing(press: { isComposing: boolean; keyCode: number }): boolean {
  return press.isComposing || press.keyCode === 229;
}

/** A tooltip that names its shortcut with the key this platform uses for Mod ("Cmd" on a Mac, else "Ctrl"). */
export function withShortcut(label: string, keys: string, platform: string = navigator.platform): string {
  return `${label} (${isMacPlatform(platform) ? "Cmd" : "Ctrl"}+${keys})`;
}
