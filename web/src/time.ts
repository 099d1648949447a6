// Relative times and the meta line.
import type { ListEntry } from './types';

const MINUTE = 60_000;
const HOUR = 3_600_000;
const DAY = 86_400_000;
const WEEK = 604_800_000;

const shortDate = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric' });

export function relativeTime(t: number, now: number = Date.now()): string {
  const d = Math.max(0, now - t);
  if (d < MINUTE) return 'Just now';
  if (d < HOUR) return `${Math.floor(d / MINUTE)}m ago`;
  if (d < DAY) return `${Math.floor(d / HOUR)}h ago`;
  if (d < WEEK) return `${Math.floor(d / DAY)}d ago`;
  return shortDate.format(t);
}

export interface MetaLine {
  time: string;
  size: string;
  pinned: boolean;
}

const grouping = new Intl.NumberFormat();

export function metaLine(entry: ListEntry, now: number = Date.now()): MetaLine {
  const time = relativeTime(entry.lastUsedAt ?? entry.createdAt, now);
  const size =
    entry.kind === 'text'
      ? `${grouping.format(entry.text.length)} characters`
      : `${entry.width} \u00d7 ${entry.height}`;
  return { time, size, pinned: entry.pinned };
}
