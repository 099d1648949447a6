// Marking new entries: ids missing from the previous render's list are fresh for that one render.
import { useLayoutEffect, useRef } from 'react';
import type { ListEntry } from './types';

/** Each list's ids, built when a newer list is compared with it and kept while the list is in use. */
const idSets = new WeakMap<readonly ListEntry[], ReadonlySet<string>>();

function idsOf(items: readonly ListEntry[]): ReadonlySet<string> {
  let ids = idSets.get(items);
  if (!ids) {
    ids = new Set(items.map((entry) => entry.id));
    idSets.set(items, ids);
  }
  return ids;
}

/** The ids new since the previous render's list; null on the first render and when nothing is new. */
export function useFreshIds(items: readonly ListEntry[]): ReadonlySet<string> | null {
  const seen = useRef<readonly ListEntry[] | null>(null);
  let fresh: Set<string> | null = null;
  const before = seen.current;
  if (before !== null && before !== items) {
    const ids = idsOf(before);
    for (const entry of items) if (!ids.has(entry.id)) (fresh ??= new Set()).add(entry.id);
  }
  useLayoutEffect(() => {
    seen.current = items;
  });
  return fresh;
}
