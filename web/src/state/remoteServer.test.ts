import { toDataURL } from "qrcode";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { readSettings, type StoredSettings } from "../settings";
import { installRecordingBridge, type RecordingBridge } from "../test/recordingBridge";
import { createRemoteServer } from "./remoteServer";
import type { SecretsState } from "./secrets";

// Each encoding answers when the test says so.
const encodings: { text: string; done(image: string): void }[] = [];
vi.mock("qrcode", () => ({
  toDataURL: vi.fn((text: string) => new Promise<string>((done) => encodings.push({ text, done }))),
}));

let bridge: RecordingBridge;
let settings: StoredSettings;
let secrets: SecretsState;
let toasts: string[];

beforeEach(() => {
  bridge = installRecordingBridge();
  settings = {
    ...readSettings({ getItem: () => null, setItem: () => undefined, removeItem: () => undefined }),
    remoteEnabled: true,
    remoteLanAccess: true,
  };
  secrets = { ready: true, geminiApiKey: "", remotePin: "a".repeat(48), remotePinUnstored: false };
  toasts = [];
  encodings.length = 0;
  vi.mocked(toDataURL).mockClear();
});

afterEach(() => bridge.uninstall());

function remoteServer() {
  return createRemoteServer({
    settings: () => settings,
    updateSetting: (key, value) => void (settings = { ...settings, [key]: value }),
    secrets: () => secrets,
    setSecret: (name, value) => void (secrets = { ...secrets, [name]: value }),
    keepToken: () => undefined,
    rootPath: () => "/w",
    showToast: (message) => toasts.push(message),
  });
}

it("starts once per page life, with the stored values and no root folder, and only with the switch on", () => {
  const remote = remoteServer();
  remote.startAtPageStart();
  remote.startAtPageStart();
  expect(bridge.pending("start_remote_server").map((call) => call.args)).toEqual([
    { port: 8765, pin: secrets.remotePin, workspace: "", allowAllFiles: false, bindLan: true },
  ]);

  settings.remoteEnabled = false;
  remoteServer().startAtPageStart();
  expect(bridge.pending("start_remote_server")).toHaveLength(1);
});

it("shows the pairing image of the latest token, whatever order the encodings finish in, and none once stopped", async () => {
  const remote = remoteServer();
  remote.setEnabled(true);
  await bridge.next("start_remote_server").resolve(["192.168.1.5"]);
  remote.regenerateToken();
  const [older, newer] = encodings;
  expect(newer!.text).toBe(`velmora://connect?ip=192.168.1.5&port=8765&pin=${secrets.remotePin}`);
  newer!.done("newer");
  older!.done("older");
  await vi.waitFor(() => expect(remote.store.get().pairingImage).toBe("newer"));
  await bridge.next("start_remote_server").resolve(["192.168.1.5"]);
  encodings.at(-1)!.done("restarted");
  await vi.waitFor(() => expect(remote.store.get().pairingImage).toBe("restarted"));

  remote.setEnabled(false);
  await bridge.next("stop_remote_server").resolve();
  expect(remote.store.get()).toEqual({ status: "stopped", addresses: [], pairingImage: "" });
});
