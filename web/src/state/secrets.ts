import { useCallback, useEffect, useState } from "react";
import { loadSecrets, storeSecret, type SecretName, type Secrets } from "../secrets";
import type { KeyValueStore } from "../settings";

export interface SecretsState extends Secrets {
  /** False until both secrets have been read at start. */
  ready: boolean;
}

export type SetSecret = (name: SecretName, value: string) => void;

/** The two secrets: read from the credential store at start, written back on every change. */
export function useSecrets(storage: KeyValueStore, report: (message: string) => void) {
  const [secrets, setSecrets] = useState<SecretsState>({ ready: false, geminiApiKey: "", remotePin: "" });

  useEffect(() => {
    let live = true;
    void loadSecrets({ storage, report }).then((loaded) => {
      if (live) setSecrets({ ...loaded, ready: true });
    });
    return () => {
      live = false;
    };
    // Read once per page life.
  }, []);

  const setSecret: SetSecret = useCallback(
    (name, value) => {
      setSecrets((current) => ({ ...current, [name]: value }));
      void storeSecret(name, value, report);
    },
    [report],
  );

  return { secrets, setSecret };
}
