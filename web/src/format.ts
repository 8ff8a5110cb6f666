// The time and size texts that the file browser, the work board and the recent list share.

// One formatter per locale: toLocaleTimeString sets one up at every call, which every row drawn
// (a key in the search box draws the rows it brings into view) would pay for again.
const timeFormats = new Map<string | undefined, Intl.DateTimeFormat>();

function timeOfDay(locales: string | undefined): Intl.DateTimeFormat {
  let format = timeFormats.get(locales);
  if (!format) timeFormats.set(locales, (format = new Intl.DateTimeFormat(locales, { hour: "2-digit", minute: "2-digit" })));
  return format;
}

/**
 * A modification time (seconds since the epoch) as a short local text: the time of day for today,
 * month/day within this year, else yy/month/day. Empty for 0 or none.
 */
export function formatTime(seconds: number | null | undefined, now: Date = new Date(), locales?: string): string {
  if (!seconds) return "";
  const date = new Date(seconds * 1000);
  if (date.getFullYear() === now.getFullYear() && date.getMonth() === now.getMonth() && date.getDate() === now.getDate()) {
    return timeOfDay(locales).format(date);
  }
  const monthDay = `${date.getMonth() + 1}/${date.getDate()}`;
  if (date.getFullYear() === now.getFullYear()) return monthDay;
  const year = String(date.getFullYear() % 100).padStart(2, "0");
  return `${year}/${monthDay}`;
}

const SIZE_UNITS = ["B", "KB", "MB", "GB"] as const;

/** A byte count with one decimal at most and the largest unit up to GB that keeps it at 1 or above. */
export function formatSize(bytes: number | null | undefined): string {
  if (!bytes || !(bytes > 0)) return "0 B";
  const exponent = Math.max(0, Math.min(SIZE_UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024))));
  const value = Number.parseFloat((bytes / 1024 ** exponent).toFixed(1));
  return `${value} ${SIZE_UNITS[exponent]}`;
}
