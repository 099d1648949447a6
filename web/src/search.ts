// Search normalisation, index and filtering.
import type { EntryKind, ListEntry } from './types';

const MARKS = /\p{M}/gu;
const FINAL_SIGMA = /\u03c2/g;

/**
 * NFKD, every Mark removed, locale-independent lower case, and the final sigma folded into the
 * plain one: lower-casing turns a capital sigma at the end of a word into a final sigma, so "ΟΣ"
 * would otherwise miss "ΟΣΤΟ", whose sigma lower-cases to the plain form.
 */
export function normalizeSearch(text: string): string {
  return text.normalize('NFKD').replace(MARKS, '').toLowerCase().replace(FINAL_SIGMA, '\u03c3');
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

function indexRecord(entry: ListEntry): IndexRecord {
  return { kind: entry.kind, entry, search: searchText(entry) };
}

/** A list's search index: built by its first search, or before that a slice at a time by `warm`. */
export interface SearchIndex {
  items: readonly ListEntry[];
  /** The whole index; what is not built yet is built now. */
  records(): IndexRecord[];
  /** Builds more of the index until the deadline (performance.now()); true once it is whole. */
  warm(deadline: number): boolean;
}

const WARM_SLICE = 256;

export function searchIndex(items: readonly ListEntry[]): SearchIndex {
  const built: IndexRecord[] = [];
  const buildUpTo = (end: number) => {
    for (let i = built.length; i < end; i++) built.push(indexRecord(items[i]));
  };
  return {
    items,
    records() {
      buildUpTo(items.length);
      return built;
    },
    warm(deadline) {
      while (built.length < items.length && performance.now() < deadline) buildUpTo(Math.min(built.length + WARM_SLICE, items.length));
      return built.length === items.length;
    },
  };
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

export function filterIndex(index: SearchIndex, query: string, kind: EntryKind | null): ListEntry[] {
  const terms = searchTerms(query);
  // Without terms only the kinds count, so the search texts are not needed.
  if (terms.length === 0) return kind === null ? [...index.items] : index.items.filter((entry) => entry.kind === kind);
  const visible: ListEntry[] = [];
  for (const record of index.records()) if (matches(record, terms, kind)) visible.push(record.entry);
  return visible;
}
