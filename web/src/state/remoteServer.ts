import { useEffect } from "react";
import { toDataURL } from "qrcode";
import { errorText, invoke } from "../bridge";
import { pairingAddress, pairingUri } from "../pairing";
import { isValidPort, type StoredSettings } from "../settings";
import { latestOnly } from "../latestOnly";
import { makeAccessToken } from "../token";
import type { SecretsState, SetSecret } from "./secrets";
import type { UpdateSetting } from "./storedSettings";
import { createStore, useStore } from "./store";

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
  /** The stored settings as of now. */
  settings(): StoredSettings;
  updateSetting: UpdateSetting;
  /** The secrets as of now. */
  secrets(): SecretsState;
  setSecret: SetSecret;
  /** Stores the token made at start, once it is used. */
  keepToken(): void;
  /** The root folder as of now. */
  rootPath(): string | null;
  showToast(message: string): void;
}

export interface RemoteServerState {
  /** The page's own record of its last start or stop command, not the server's. */
  status: RemoteStatus;
  addresses: string[];
  /** The pairing QR code as a PNG data URL, or the empty text. */
  pairingImage: string;
}

/**
 * The page's control of the remote access server. A start that fails leaves the switch off: nothing
 * runs then (the native start stops the old server before it binds the new port). The token, the
 * port and the LAN binding reach a running server at once by restarting it, so an old token or
 * binding never stays live.
 */
export function createRemoteServer(deps: RemoteServerDeps) {
  const store = createStore<RemoteServerState>({ status: "stopped", addresses: [], pairingImage: "" });
  // Starts and stops answer in order, but a later command's answer is the one that counts.
  const commands = latestOnly();
  const pairings = latestOnly();
  // What the latest start asked for.
  let lastStart: RemoteStartOptions | null = null;
  let pageStartTried = false;

  /**
   * The QR code of the pairing URI while the server runs on the LAN with at least one address; empty
   * otherwise. A failed encoding keeps the image there was.
   */
  const drawPairing = () => {
    const stillLatest = pairings.begin();
    const { status, addresses } = store.get();
    const { remotePort, remoteLanAccess } = deps.settings();
    if (status !== "running" || !remoteLanAccess || addresses.length === 0) {
      store.set({ pairingImage: "" });
      return;
    }
    toDataURL(pairingUri(pairingAddress(addresses), remotePort, deps.secrets().remotePin)).then(
      (image) => {
        if (stillLatest()) store.set({ pairingImage: image });
      },
      (error: unknown) => console.error("Failed to generate QR Code:", error),
    );
  };

  const start = async (options: RemoteStartOptions) => {
    const stillLatest = commands.begin();
    lastStart = options;
    // A server reachable with the token makes it one to keep.
    deps.keepToken();
    try {
      const addresses = await invoke("start_remote_server", {
        port: options.port,
        pin: options.token,
        workspace: options.workspace,
        allowAllFiles: options.allowAllFiles,
        bindLan: options.bindLan,
      });
      if (!stillLatest()) return;
      store.set({ addresses, status: "running" });
    } catch (error) {
      if (!stillLatest()) return;
      console.error("Failed to start remote server:", error);
      store.set({ status: "error" });
      deps.updateSetting("remoteEnabled", false);
      deps.showToast("サーバー起動失敗: " + errorText(error));
    }
    drawPairing();
  };

  const stop = async () => {
    const stillLatest = commands.begin();
    try {
      await invoke("stop_remote_server", {});
      if (!stillLatest()) return;
      store.set({ status: "stopped", addresses: [] });
      drawPairing();
    } catch (error) {
      console.error("Failed to stop remote server:", error);
    }
  };

  /** The values to start with as of now. */
  const current = (): RemoteStartOptions => {
    const settings = deps.settings();
    return {
      port: settings.remotePort,
      token: deps.secrets().remotePin,
      workspace: deps.rootPath() ?? "",
      allowAllFiles: settings.remoteAllowAllFiles,
      bindLan: settings.remoteLanAccess,
    };
  };
  const live = () => deps.settings().remoteEnabled && store.get().status === "running";

  return {
    store,
    start,
    /** The switch: stored, then the server started with the current values or stopped. */
    setEnabled(on: boolean) {
      deps.updateSetting("remoteEnabled", on);
      void (on ? start(current()) : stop());
    },
    /** A whole port committed in the field: stored, and a running server moves to it. */
    setPort(port: number) {
      if (!isValidPort(port)) return;
      deps.updateSetting("remotePort", port);
      if (live() && lastStart?.port !== port) void start(current());
      drawPairing();
    },
    /** A new token, stored; a running server is restarted with it at once. */
    regenerateToken() {
      deps.setSecret("remotePin", makeAccessToken());
      deps.showToast("認証トークンを更新しました");
      if (live()) void start(current());
      drawPairing();
    },
    /** Stored; a running server is restarted with the new binding at once. */
    setLanAccess(on: boolean) {
      deps.updateSetting("remoteLanAccess", on);
      if (live()) void start(current());
      drawPairing();
    },
    /** Stored; a running server receives it through the workspace update. */
    setAllowAllFiles(on: boolean) {
      deps.updateSetting("remoteAllowAllFiles", on);
    },
    restart() {
      void start(current());
    },
    /** Once per page life, when the secrets have been read: with the stored values and no root folder yet, when the switch is on. */
    startAtPageStart() {
      if (pageStartTried) return;
      pageStartTried = true;
      if (deps.settings().remoteEnabled) void start({ ...current(), workspace: "" });
    },
  };
}

export type RemoteServer = ReturnType<typeof createRemoteServer>;

/** Sends the workspace to a running server whenever it, the all-files flag, the switch or the status changes. */
export function useRemoteWorkspaceUpdates(remote: RemoteServer, enabled: boolean, workspace: string | null, allowAllFiles: boolean) {
  const status = useStore(remote.store, (s) => s.status);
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
export function useRemoteServerPageLife(insideShell: boolean, secretsReady: boolean, remote: RemoteServer) {
  useEffect(() => {
    if (insideShell && secretsReady) remote.startAtPageStart();
  }, [insideShell, secretsReady, remote]);

  useEffect(() => {
    if (!insideShell) return;
    return () => {
      invoke("stop_remote_server", {}).catch(() => undefined);
    };
  }, [insideShell]);
}
