// The history view's key map: one handler on the view's main element for every key press in it.
import type { KeyboardEvent, RefObject } from 'react';
import type { Selection } from './selection';
import type { EntryKind, ListEntry } from './types';

export interface KeyMapContext {
  editing: boolean;
  /** An action runs or the paste lock-out lasts: typed keys are refused. */
  locked(): boolean;
  /** An action runs (immediate flag or rendered state). */
  busy(): boolean;
  selection: Selection;
  entry(id: string): ListEntry | undefined;
  visibleCount: number;
  query: string;
  clearQuery(): void;
  appendToQuery(text: string): void;
  kindFilter: EntryKind | null;
  toggleKind(kind: EntryKind): void;
  clearKind(): void;
  dismiss(): void;
  pasteSelection(): void;
  pasteEntry(entry: ListEntry): void;
  deleteSelection(): void;
  startEdit(entry: ListEntry): void;
  pin(entry: ListEntry): void;
  mainRef: RefObject<HTMLElement | null>;
  searchRef: RefObject<HTMLInputElement | null>;
}

function isField(element: Element | null): boolean {
  if (!element) return false;
  const tag = element.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}

function isPrintable(event: KeyboardEvent): boolean {
  return [...event.key].length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey;
}

/** Handles one key press; the steps apply in order and the first that matches ends it. */
export function handleHistoryKey(event: KeyboardEvent<HTMLElement>, view: KeyMapContext): void {
  if (view.editing) return;
  const printable = isPrintable(event);
  if (printable && view.locked()) {
    event.preventDefault();
    return;
  }
  if (event.key === 'Enter' && view.busy()) {
    event.preventDefault();
    return;
  }
  const sel = view.selection;
  const ctrl = event.ctrlKey || event.metaKey;
  if (event.key === 'Escape') {
    event.preventDefault();
    if (sel.selected.length > 0) sel.clear();
    else if (view.query !== '') view.clearQuery();
    else if (view.kindFilter !== null) view.clearKind();
    else view.dismiss();
    return;
  }
  // Alt+1 and Alt+2 by the physical key, whatever character the keyboard layout gives.
  if (event.altKey && !ctrl && (event.code === 'Digit1' || event.code === 'Digit2')) {
    event.preventDefault();
    view.toggleKind(event.code === 'Digit1' ? 'image' : 'text');
    sel.clear();
    return;
  }
  const target = event.target as HTMLElement;
  if (printable && event.key !== ' ' && !isField(target)) {
    event.preventDefault();
    view.appendToQuery(event.key);
    sel.clear();
    view.searchRef.current?.focus();
    return;
  }
  const inSearch = target === view.searchRef.current;
  const onOwn = inSearch || target === view.mainRef.current || target.classList.contains('item-content');
  const key = event.key;
  const lower = key.length === 1 ? key.toLowerCase() : key;
  const takeFocus = () => view.mainRef.current?.focus();
  const cursorEntry = () => (sel.activeId ? view.entry(sel.activeId) : undefined);

  if (key === 'ArrowDown' || key === 'ArrowUp') {
    event.preventDefault();
    sel.move(key === 'ArrowDown' ? 1 : -1, event.shiftKey);
    if (!inSearch) takeFocus();
  } else if ((key === 'Home' || key === 'End') && !inSearch) {
    event.preventDefault();
    sel.moveTo(key === 'Home' ? 0 : view.visibleCount - 1, event.shiftKey);
    takeFocus();
  } else if (ctrl && lower === 'a' && !inSearch) {
    event.preventDefault();
    sel.selectAll();
    takeFocus();
  } else if (key === ' ' && !inSearch && onOwn) {
    event.preventDefault();
    if (sel.activeId) sel.choose(sel.activeId, true, false);
  } else if (key === 'Enter' && (ctrl || onOwn)) {
    event.preventDefault();
    if (ctrl || sel.selected.length > 0) {
      view.pasteSelection();
    } else {
      const entry = cursorEntry();
      if (entry) view.pasteEntry(entry);
    }
  } else if ((key === 'Delete' || key === 'Backspace') && !inSearch) {
    event.preventDefault();
    view.deleteSelection();
  } else if (key === 'F2' && sel.activeId) {
    event.preventDefault();
    const entry = cursorEntry();
    if (entry) view.startEdit(entry);
  } else if (ctrl && lower === 'p' && sel.activeId) {
    event.preventDefault();
    const entry = cursorEntry();
    if (entry) view.pin(entry);
  }
}
