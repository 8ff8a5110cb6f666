// The page's two secrets, the Gemini API key and the remote access token, kept in the system's
// credential store through the native side. They never go to local storage: values that an older page
// left there are moved over once, and a failing credential store is shown to the user, not worked around.

import { errorText, invoke } from "./bridge";
import type { KeyValueStore } from "./settings";
import { makeAccessToken, needsNewToken, type RandomFill } from "./token";

export type SecretName = "geminiApiKey" | "remotePin";

export const CREDENTIAL_STORE_FAILED = "資格情報ストアを利用できません: ";

export function readSecret(name: SecretName): Promise<string | null> {
  return invoke("read_secret", { name });
}

export function writeSecret(name: SecretName, value: string): Promise<null> {
  return invoke("write_secret", { name, value });
}

export interface Secrets {
  geminiApiKey: string;
  remotePin: string;
  /**
   * A token made at start that is not in the credential store yet: it is stored once the person
   * uses it (remote access turned on, the token shown or regenerated), so that a first start
   * touches no credential store, which on a desktop without a keyring would ask to create one.
   */
  remotePinUnstored: boolean;
}

export interface SecretDeps {
  /** Where an older page kept the secrets. */
  storage: KeyValueStore;
  /** Shows a message to the user. */
  report: (message: string) => void;
  fill?: RandomFill;
}

/** Writes a changed secret; a failure is shown to the user and the value lives on only in the page. */
export async function storeSecret(name: SecretName, value: string, report: (message: string) => void): Promise<boolean> {
  try {
    await writeSecret(name, value);
    return true;
  } catch (error) {
    report(CREDENTIAL_STORE_FAILED + errorText(error));
    return false;
  }
}

interface Loaded {
  value: string | null;
  /** False when the credential store could not be read: its content is unknown. */
  readable: boolean;
}

async function loadSecret(name: SecretName, { storage, report }: SecretDeps): Promise<Loaded> {
  const legacy = storage.getItem(name);
  if (legacy === "") storage.removeItem(name);
  if (legacy) {
    // Removed from local storage only once the credential store holds it.
    if (await storeSecret(name, legacy, report)) storage.removeItem(name);
    return { value: legacy, readable: true };
  }
  try {
    return { value: await readSecret(name), readable: true };
  } catch (error) {
    report(CREDENTIAL_STORE_FAILED + errorText(error));
    return { value: null, readable: false };
  }
}

/**
 * Reads both secrets at start. A missing or short token is replaced by a new one, kept in the page
 * until it is used. When the credential store could not be read, the new token serves this page
 * only, so that a passing failure never overwrites the token that paired devices hold.
 */
export async function loadSecrets(deps: SecretDeps): Promise<Secrets> {
  const [apiKey, pin] = await Promise.all([loadSecret("geminiApiKey", deps), loadSecret("remotePin", deps)]);
  const stored = pin.value ?? "";
  const fresh = needsNewToken(stored);
  return {
    geminiApiKey: apiKey.value ?? "",
    remotePin: fresh ? makeAccessToken(deps.fill) : stored,
    remotePinUnstored: fresh && pin.readable,
  };
}
