// Search normalisation, index and filtering.
import type { EntryKind, ListEntry } from './types';

const MARKS = /\p{M}/gu;

/** NFKD, every Mark removed, locale-independent lower case. */
export function normalizeSearch(text: string): string {
  return text.normalize('NFKD').replace(MARKS, '').toLowerCase();
}

export interface IndexRecord {
  kind: EntryKind;
  entry: ListEntry;
  search: string;
}

export function searchText(entry: ListEntry): string {
  if (entry.kind === 'text') return normalizeSearch(entry.text);
  const { width, height } = entry;
  return normalizeSearch(`image ${width}x${height} ${width}\u00d7${height}`);
}

export function buildIndex(items: readonly ListEntry[]): IndexRecord[] {
  return items.map((entry) => ({ kind: entry.kind, entry, search: searchText(entry) }));
}

export function searchTerms(query: string): string[] {
  return normalizeSearch(query)
    .split(/\s+/u)
    .filter((term) => term.length > 0);
}

export function matches(record: IndexRecord, terms: readonly string[], kind: EntryKind | null): boolean {
  if (kind !== null && record.kind !== kind) return false;
  for (const term of terms) if (!record.search.includes(term)) return false;
  return true;
}

export function filterIndex(index: readonly IndexRecord[], query: string, kind: EntryKind | null): ListEntry[] {
  const terms = searchTerms(query);
  const visible: ListEntry[] = [];
  for (const record of index) if (matches(record, terms, kind)) visible.push(record.entry);
  return visible;
}
