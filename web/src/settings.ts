// The settings kept in the web view's local storage: how each key is read (malformed values fall back to
// their defaults without a word) and written. The two secrets are not here: they live in the system's
// credential store (see secrets.ts).

export type TranslationEngine = "mock" | "sequoia" | "ollama" | "gemini";

export interface StoredSettings {
  /** "light" or "dark"; any other stored text is kept as it is and draws the light colours. */
  theme: string;
  bilingualMode: boolean;
  /** One of the engines, or whatever other text was stored (which leaves text untranslated). */
  translationEngine: string;
  autoSave: boolean;
  remoteEnabled: boolean;
  remotePort: number;
  remoteAllowAllFiles: boolean;
  remoteLanAccess: boolean;
  markedPaths: string[];
  workBoardPaths: string[];
  seenModifiedByPath: Record<string, number>;
}

export type SettingKey = keyof StoredSettings;

/** The part of the Storage interface the page uses; tests pass a plain object. */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export const DEFAULT_REMOTE_PORT = 8765;

function parseJson(raw: string | null): unknown {
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw) as unknown;
  } catch {
    return undefined;
  }
}

export function readTheme(raw: string | null): string {
  return raw ? raw : "light";
}

export function readEngine(raw: string | null): string {
  // "mock" is a test engine: it never survives a restart.
  return !raw || raw === "mock" ? "sequoia" : raw;
}

export function readPort(raw: string | null): number {
  if (!raw) return DEFAULT_REMOTE_PORT;
  const port = Number.parseInt(raw, 10);
  return isValidPort(port) ? port : DEFAULT_REMOTE_PORT;
}

export function isValidPort(port: number): boolean {
  return Number.isInteger(port) && port >= 1 && port <= 65535;
}

/** The port typed into the field, when the whole text is one: digits only, 1 to 65535; else null. */
export function typedPort(text: string): number | null {
  const trimmed = text.trim();
  if (!/^\d{1,5}$/.test(trimmed)) return null;
  const port = Number(trimmed);
  return isValidPort(port) ? port : null;
}

export function readPathList(raw: string | null): string[] {
  const value = parseJson(raw);
  if (!Array.isArray(value)) return [];
  return value.filter((item): item is string => typeof item === "string");
}

export function readSeenTimes(raw: string | null): Record<string, number> {
  const value = parseJson(raw);
  const seen: Record<string, number> = {};
  if (typeof value !== "object" || value === null || Array.isArray(value)) return seen;
  for (const [path, time] of Object.entries(value)) {
    if (typeof time === "number" && Number.isFinite(time)) seen[path] = time;
  }
  return seen;
}

export function readSettings(store: KeyValueStore): StoredSettings {
  const get = (key: SettingKey) => store.getItem(key);
  return {
    theme: readTheme(get("theme")),
    bilingualMode: get("bilingualMode") === "true",
    translationEngine: readEngine(get("translationEngine")),
    autoSave: get("autoSave") !== "false",
    remoteEnabled: get("remoteEnabled") === "true",
    remotePort: readPort(get("remotePort")),
    remoteAllowAllFiles: get("remoteAllowAllFiles") === "true",
    remoteLanAccess: get("remoteLanAccess") === "true",
    markedPaths: readPathList(get("markedPaths")),
    workBoardPaths: readPathList(get("workBoardPaths")),
    seenModifiedByPath: readSeenTimes(get("seenModifiedByPath")),
  };
}

/** The stored text of a setting. */
export function encodeSetting<K extends SettingKey>(key: K, value: StoredSettings[K]): string {
  switch (key) {
    case "markedPaths":
    case "workBoardPaths":
    case "seenModifiedByPath":
      return JSON.stringify(value);
    default:
      return String(value);
  }
}

export function writeSetting<K extends SettingKey>(store: KeyValueStore, key: K, value: StoredSettings[K]): void {
  store.setItem(key, encodeSetting(key, value));
}

/** The settings that are written back in their normalised form when the page starts. */
export const WRITTEN_AT_START = [
  "markedPaths",
  "workBoardPaths",
  "seenModifiedByPath",
  "bilingualMode",
  "translationEngine",
] as const satisfies readonly SettingKey[];

export function writeBackAtStart(store: KeyValueStore, settings: StoredSettings): void {
  for (const key of WRITTEN_AT_START) writeSetting(store, key, settings[key]);
}

/** "light" becomes "dark"; every other value becomes "light". */
export function nextTheme(theme: string): string {
  return theme === "light" ? "dark" : "light";
}
