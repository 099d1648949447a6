// Marking new entries: ids missing from the previous render's list are fresh for that one render.
import { useLayoutEffect, useRef } from 'react';
import type { ListEntry } from './types';

interface Seen {
  items: readonly ListEntry[];
  ids: ReadonlySet<string>;
}

/** The ids new since the previous render's list; null on the first render and when nothing is new. */
export function useFreshIds(items: readonly ListEntry[]): ReadonlySet<string> | null {
  const seen = useRef<Seen | null>(null);
  let fresh: Set<string> | null = null;
  const before = seen.current;
  if (before !== null && before.items !== items) {
    for (const entry of items) if (!before.ids.has(entry.id)) (fresh ??= new Set()).add(entry.id);
  }
  useLayoutEffect(() => {
    if (seen.current?.items !== items) seen.current = { items, ids: new Set(items.map((entry) => entry.id)) };
  });
  return fresh;
}
