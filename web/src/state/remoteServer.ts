import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import type { StoredSettings } from "../settings";
import type { SecretsState } from "./secrets";

export type RemoteStatus = "stopped" | "running" | "error";

export interface RemoteStartOptions {
  port: number;
  token: string;
  /** The root folder's path, or the empty text without one. */
  workspace: string;
  allowAllFiles: boolean;
  bindLan: boolean;
}

/**
 * The page's control of the remote access server. The status is the page's own record of its last
 * start or stop command, not the server's.
 */
export function useRemoteServer(showToast: (message: string) => void) {
  const [status, setStatus] = useState<RemoteStatus>("stopped");
  const [addresses, setAddresses] = useState<string[]>([]);

  const start = useCallback(
    async ({ port, token, workspace, allowAllFiles, bindLan }: RemoteStartOptions) => {
      try {
        const ips = await invoke<string[]>("start_remote_server", {
          port,
          pin: token,
          workspace,
          allowAllFiles,
          bindLan,
        });
        setAddresses(ips);
        setStatus("running");
      } catch (error) {
        console.error("Failed to start remote server:", error);
        setStatus("error");
        showToast("サーバー起動失敗: " + String(error));
      }
    },
    [showToast],
  );

  const stop = useCallback(async () => {
    try {
      await invoke<null>("stop_remote_server");
      setStatus("stopped");
      setAddresses([]);
    } catch (error) {
      console.error("Failed to stop remote server:", error);
    }
  }, []);

  return { status, addresses, start, stop };
}

/** Sends the workspace to a running server whenever it, the all-files flag, the switch or the status changes. */
export function useRemoteWorkspaceUpdates(
  enabled: boolean,
  status: RemoteStatus,
  workspace: string | null,
  allowAllFiles: boolean,
) {
  useEffect(() => {
    if (!enabled || status !== "running") return;
    invoke<null>("update_remote_workspace", { workspace: workspace ?? "", allowAllFiles }).catch((error: unknown) => {
      console.error("Failed to update remote workspace:", error);
    });
  }, [enabled, status, workspace, allowAllFiles]);
}

/**
 * Inside the desktop shell: when the switch is on, starts the server with the stored port and token as
 * soon as the secrets have been read, with no root folder yet; stops it when the page goes away (a
 * failure to stop is ignored then).
 */
export function useRemoteServerPageLife(
  insideShell: boolean,
  secrets: SecretsState,
  settings: StoredSettings,
  start: (options: RemoteStartOptions) => Promise<void>,
) {
  const tried = useRef(false);
  useEffect(() => {
    if (!insideShell || !secrets.ready || tried.current) return;
    tried.current = true;
    if (!settings.remoteEnabled) return;
    void start({
      port: settings.remotePort,
      token: secrets.remotePin,
      workspace: "",
      allowAllFiles: settings.remoteAllowAllFiles,
      bindLan: settings.remoteLanAccess,
    });
    // Once per page life, with the values of the moment the secrets arrived.
  }, [insideShell, secrets.ready]);

  useEffect(() => {
    if (!insideShell) return;
    return () => {
      invoke<null>("stop_remote_server").catch(() => undefined);
    };
  }, [insideShell]);
}
