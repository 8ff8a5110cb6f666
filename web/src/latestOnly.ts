/** True while the request it was given for is still the latest of its line. */
export type StillLatest = () => boolean;

/**
 * A line of requests of which only the latest counts: an answer that a newer request overtook, or
 * that came after the line was dropped, is left unused by its caller.
 */
export interface LatestOnly {
  /** Begins a request: every one begun before it is stale from now on. */
  begin(): StillLatest;
  /** A test for whatever is latest now, which fails once another request begins or the line is dropped. */
  watch(): StillLatest;
  /** Makes every request under way stale without beginning one. */
  drop(): void;
}

export function latestOnly(): LatestOnly {
  let latest = 0;
  const watch = (): StillLatest => {
    const mine = latest;
    return () => mine === latest;
  };
  return {
    begin() {
      latest++;
      return watch();
    },
    watch,
    drop() {
      latest++;
    },
  };
}

/** One line per key (a folder's path): requests for different keys never make each other stale. */
export interface LatestOnlyPer<K> {
  begin(key: K): StillLatest;
  /** Makes every request under way, of every key, stale. */
  dropAll(): void;
}

export function latestOnlyPer<K>(): LatestOnlyPer<K> {
  const lines = new Map<K, LatestOnly>();
  return {
    begin(key) {
      let line = lines.get(key);
      if (!line) lines.set(key, (line = latestOnly()));
      return line.begin();
    },
    dropAll() {
      for (const line of lines.values()) line.drop();
      lines.clear();
    },
  };
}
