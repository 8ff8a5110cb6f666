import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { toDataURL } from "qrcode";
import { errorText, invoke } from "../bridge";
import { pairingAddress, pairingUri } from "../pairing";
import { isValidPort, type StoredSettings } from "../settings";
import { latestOnly } from "../latestOnly";
import { makeAccessToken } from "../token";
import type { SecretsState, SetSecret } from "./secrets";
import type { UpdateSetting } from "./storedSettings";

export type RemoteStatus = "stopped" | "running" | "error";

export interface RemoteStartOptions {
  port: number;
  token: string;
  /** The root folder's path, or the empty text without one. */
  workspace: string;
  allowAllFiles: boolean;
  bindLan: boolean;
}

export interface RemoteServerDeps {
  settings: StoredSettings;
  updateSetting: UpdateSetting;
  secrets: SecretsState;
  setSecret: SetSecret;
  /** Stores the token made at start, once it is used. */
  keepToken(): void;
  rootPath: string | null;
  showToast(message: string): void;
}

export interface RemoteServer {
  /** The page's own record of its last start or stop command, not the server's. */
  status: RemoteStatus;
  addresses: string[];
  /** The pairing QR code as a PNG data URL, or the empty text. */
  pairingImage: string;
  start(options: RemoteStartOptions): Promise<void>;
  /** The switch: stored, then the server started with the current values or stopped. */
  setEnabled(on: boolean): void;
  /** A whole port committed in the field: stored, and a running server moves to it. */
  setPort(port: number): void;
  /** A new token, stored; a running server is restarted with it at once. */
  regenerateToken(): void;
  /** Stored; a running server is restarted with the new binding at once. */
  setLanAccess(on: boolean): void;
  /** Stored; a running server receives it through the workspace update. */
  setAllowAllFiles(on: boolean): void;
  restart(): void;
}

/**
 * The page's control of the remote access server. A start that fails leaves the switch off: nothing
 * runs then (the native start stops the old server before it binds the new port). The token, the
 * port and the LAN binding reach a running server at once by restarting it, so an old token or
 * binding never stays live.
 */
export function useRemoteServer(deps: RemoteServerDeps): RemoteServer {
  const { settings, secrets } = deps;
  const [status, setStatusState] = useState<RemoteStatus>("stopped");
  const [addresses, setAddresses] = useState<string[]>([]);
  const [pairingImage, setPairingImage] = useState("");
  const statusRef = useRef<RemoteStatus>("stopped");
  // Starts and stops answer in order, but a later command's answer is the one that counts.
  const [commands] = useState(latestOnly);
  // What the latest start asked for.
  const lastStart = useRef<RemoteStartOptions | null>(null);
  const depsRef = useRef(deps);
  useLayoutEffect(() => {
    depsRef.current = deps;
  });
  // The values to start with, as of the latest render or the latest change made here.
  const wanted = useRef({ enabled: settings.remoteEnabled, port: settings.remotePort, bindLan: settings.remoteLanAccess });
  useEffect(() => {
    wanted.current = { enabled: settings.remoteEnabled, port: settings.remotePort, bindLan: settings.remoteLanAccess };
  }, [settings.remoteEnabled, settings.remotePort, settings.remoteLanAccess]);
  const token = useRef(secrets.remotePin);
  useEffect(() => {
    token.current = secrets.remotePin;
  }, [secrets.remotePin]);

  const setStatus = (next: RemoteStatus) => {
    statusRef.current = next;
    setStatusState(next);
  };

  const start = useCallback(
    async (options: RemoteStartOptions) => {
      const stillLatest = commands.begin();
      lastStart.current = options;
      // A server reachable with the token makes it one to keep.
      depsRef.current.keepToken();
      try {
        const ips = await invoke("start_remote_server", {
          port: options.port,
          pin: options.token,
          workspace: options.workspace,
          allowAllFiles: options.allowAllFiles,
          bindLan: options.bindLan,
        });
        if (!stillLatest()) return;
        setAddresses(ips);
        setStatus("running");
      } catch (error) {
        if (!stillLatest()) return;
        console.error("Failed to start remote server:", error);
        setStatus("error");
        wanted.current = { ...wanted.current, enabled: false };
        depsRef.current.updateSetting("remoteEnabled", false);
        depsRef.current.showToast("サーバー起動失敗: " + errorText(error));
      }
    },
    [commands],
  );

  const stop = useCallback(async () => {
    const stillLatest = commands.begin();
    try {
      await invoke("stop_remote_server", {});
      if (!stillLatest()) return;
      setStatus("stopped");
      setAddresses([]);
    } catch (error) {
      console.error("Failed to stop remote server:", error);
    }
  }, [commands]);

  const operations = useMemo(() => {
    const current = (): RemoteStartOptions => {
      const { settings: s, rootPath: root } = depsRef.current;
      return {
        port: wanted.current.port,
        token: token.current,
        workspace: root ?? "",
        allowAllFiles: s.remoteAllowAllFiles,
        bindLan: wanted.current.bindLan,
      };
    };
    const live = () => wanted.current.enabled && statusRef.current === "running";
    return {
      setEnabled(on: boolean) {
        wanted.current = { ...wanted.current, enabled: on };
        depsRef.current.updateSetting("remoteEnabled", on);
        void (on ? start(current()) : stop());
      },
      setPort(port: number) {
        if (!isValidPort(port)) return;
        wanted.current = { ...wanted.current, port };
        depsRef.current.updateSetting("remotePort", port);
        if (live() && lastStart.current?.port !== port) void start(current());
      },
      regenerateToken() {
        token.current = makeAccessToken();
        depsRef.current.setSecret("remotePin", token.current);
        depsRef.current.showToast("認証トークンを更新しました");
        if (live()) void start(current());
      },
      setLanAccess(on: boolean) {
        wanted.current = { ...wanted.current, bindLan: on };
        depsRef.current.updateSetting("remoteLanAccess", on);
        if (live()) void start(current());
      },
      setAllowAllFiles(on: boolean) {
        depsRef.current.updateSetting("remoteAllowAllFiles", on);
      },
      restart() {
        void start(current());
      },
    };
  }, [start, stop]);

  usePairingImage(status, addresses, settings.remotePort, secrets.remotePin, settings.remoteLanAccess, setPairingImage);

  return { status, addresses, pairingImage, start, ...operations };
}

/**
 * The QR code of the pairing URI while the server runs on the LAN with at least one address; empty
 * otherwise. A failed encoding keeps the image there was.
 */
function usePairingImage(
  status: RemoteStatus,
  addresses: string[],
  port: number,
  token: string,
  lan: boolean,
  setImage: (image: string) => void,
) {
  useEffect(() => {
    if (status !== "running" || !lan || addresses.length === 0) {
      setImage("");
      return;
    }
    let current = true;
    toDataURL(pairingUri(pairingAddress(addresses), port, token)).then(
      (image) => {
        if (current) setImage(image);
      },
      (error: unknown) => console.error("Failed to generate QR Code:", error),
    );
    return () => {
      current = false;
    };
  }, [status, addresses, port, token, lan, setImage]);
}

/** Sends the workspace to a running server whenever it, the all-files flag, the switch or the status changes. */
export function useRemoteWorkspaceUpdates(enabled: boolean, status: RemoteStatus, workspace: string | null, allowAllFiles: boolean) {
  useEffect(() => {
    if (!enabled || status !== "running") return;
    invoke("update_remote_workspace", { workspace: workspace ?? "", allowAllFiles }).catch((error: unknown) => {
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
    // Once per page life (`tried`), with the values of the moment the secrets arrived.
  }, [insideShell, secrets.ready, secrets.remotePin, settings, start]);

  useEffect(() => {
    if (!insideShell) return;
    return () => {
      invoke("stop_remote_server", {}).catch(() => undefined);
    };
  }, [insideShell]);
}
