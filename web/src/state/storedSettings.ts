import { useCallback, useState } from "react";
import { readSettings, writeSetting, type KeyValueStore, type SettingKey, type StoredSettings } from "../settings";

export type UpdateSetting = <K extends SettingKey>(key: K, value: StoredSettings[K]) => void;

/** The stored settings, read once when the page starts; every change is stored at once. */
export function useStoredSettings(store: KeyValueStore) {
  const [settings, setSettings] = useState<StoredSettings>(() => readSettings(store));

  const updateSetting: UpdateSetting = useCallback(
    (key, value) => {
      setSettings((current) => ({ ...current, [key]: value }));
      writeSetting(store, key, value);
    },
    [store],
  );

  return { settings, updateSetting };
}
