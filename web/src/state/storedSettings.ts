import { useEffect, useState } from "react";
import { readSettings, writeBackAtStart, writeSetting, type KeyValueStore, type SettingKey, type StoredSettings } from "../settings";
import { createStore, useStore } from "./store";

export type UpdateSetting = <K extends SettingKey>(key: K, value: StoredSettings[K]) => void;

/**
 * The stored settings, read when the page starts; the lists, bilingual mode and engine are written
 * back in their normalised form after the first drawing, and every change is stored at once. `now()`
 * is what flows read when they run.
 */
export function useStoredSettings(storage: KeyValueStore) {
  const [area] = useState(() => {
    const store = createStore<StoredSettings>(readSettings(storage));
    const updateSetting: UpdateSetting = (key, value) => {
      store.set({ [key]: value } as Partial<StoredSettings>);
      writeSetting(storage, key, value);
    };
    return { store, atStart: store.get(), now: store.get, updateSetting };
  });

  useEffect(() => writeBackAtStart(storage, area.atStart), [storage, area]);

  const settings = useStore(area.store, (s) => s);
  return { settings, updateSetting: area.updateSetting, currentSettings: area.now };
}
