import { useCallback, useEffect, useState } from "react";
import {
  readSettings,
  writeBackAtStart,
  writeSetting,
  type KeyValueStore,
  type SettingKey,
  type StoredSettings,
} from "../settings";

export type UpdateSetting = <K extends SettingKey>(key: K, value: StoredSettings[K]) => void;

/**
 * The stored settings, read when the page starts; the lists, bilingual mode and engine are written
 * back in their normalised form after the first drawing, and every change is stored at once.
 */
export function useStoredSettings(store: KeyValueStore) {
  const [settings, setSettings] = useState<StoredSettings>(() => readSettings(store));
  const [atStart] = useState(settings);

  useEffect(() => writeBackAtStart(store, atStart), [store, atStart]);

  const updateSetting: UpdateSetting = useCallback(
    (key, value) => {
      setSettings((current) => ({ ...current, [key]: value }));
      writeSetting(store, key, value);
    },
    [store],
  );

  return { settings, updateSetting };
}
