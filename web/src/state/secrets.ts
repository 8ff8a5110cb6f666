import { useCallback, useEffect, useRef, useState } from "react";
import { createStore, useStore } from "./store";
import { loadSecrets, storeSecret, type SecretName, type Secrets } from "../secrets";
import type { KeyValueStore } from "../settings";

export interface SecretsState extends Secrets {
  /** False until both secrets have been read at start. */
  ready: boolean;
}

export type SetSecret = (name: SecretName, value: string) => void;

/**
 * The two secrets: read from the credential store at start, written back on every change; a token
 * made at start waits for `keepToken`.
 */
export function useSecrets(storage: KeyValueStore, report: (message: string) => void) {
  const [store] = useState(() => createStore<SecretsState>({ ready: false, geminiApiKey: "", remotePin: "", remotePinUnstored: false }));
  const secrets = useStore(store, (s) => s);
  const setSecrets = store.set;
  const unstored = useRef<string | null>(null);

  useEffect(() => {
    let live = true;
    void loadSecrets({ storage, report }).then((loaded) => {
      if (!live) return;
      unstored.current = loaded.remotePinUnstored ? loaded.remotePin : null;
      setSecrets({ ...loaded, ready: true });
    });
    return () => {
      live = false;
    };
    // Read once per page life: a new store or report must not read them again over the edits made
    // since.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const setSecret: SetSecret = useCallback(
    (name, value) => {
      if (name === "remotePin") unstored.current = null;
      setSecrets({ [name]: value, ...(name === "remotePin" && { remotePinUnstored: false }) });
      void storeSecret(name, value, report);
    },
    [setSecrets, report],
  );

  /** The token made at start is in use now: it goes to the credential store, once. */
  const keepToken = useCallback(() => {
    const token = unstored.current;
    if (token === null) return;
    unstored.current = null;
    setSecrets((current) => (current.remotePin === token ? { remotePinUnstored: false } : {}));
    void storeSecret("remotePin", token, report);
  }, [setSecrets, report]);

  return { secrets, setSecret, keepToken, currentSecrets: store.get };
}
