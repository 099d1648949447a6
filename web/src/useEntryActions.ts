// The history view's actions on entries: paste, delete, pin and the inline edit.
import { useCallback, useMemo, useRef, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import type { ItemHandlers } from './HistoryItem';
import type { Selection } from './selection';
import type { Actions, ListEntry } from './types';
import { useActionRunner } from './useActionRunner';
import { hasMixedImage } from './useStaging';

/** After a paste starts, typed keys are refused this long (the window is hiding meanwhile). */
export const PASTE_LOCKOUT_MS = 800;

export interface Editing {
  id: string;
  text: string;
}

export interface EntryActionsOptions {
  actions: Actions;
  selection: Selection;
  entry(id: string): ListEntry | undefined;
  mainRef: RefObject<HTMLElement | null>;
  searchRef: RefObject<HTMLInputElement | null>;
}

export function useEntryActions({ actions, selection, entry, mainRef, searchRef }: EntryActionsOptions) {
  const runner = useActionRunner();
  const { run, isBusy } = runner;
  const lockoutUntil = useRef(0);
  const [editing, setEditing] = useState<Editing | null>(null);

  const locked = useCallback(() => isBusy() || performance.now() < lockoutUntil.current, [isBusy]);

  const pasteEntries = useCallback(
    (entries: ListEntry[]) => {
      if (entries.length === 0 || hasMixedImage(entries)) return;
      lockoutUntil.current = performance.now() + PASTE_LOCKOUT_MS;
      searchRef.current?.blur();
      mainRef.current?.focus();
      void run(() => actions.paste(entries));
    },
    [actions, run, mainRef, searchRef],
  );

  const { selected, activeId, clear } = selection;
  const pasteSelection = () => pasteEntries(selected.map(entry).filter((found) => found !== undefined));

  const deleteSelection = () => {
    const ids = selected.length > 0 ? selected : activeId ? [activeId] : [];
    if (ids.length === 0) return;
    void run(async () => {
      await actions.remove(ids);
      clear();
    });
  };

  const pin = useCallback((target: ListEntry) => void run(() => actions.pin(target.id, !target.pinned)), [actions, run]);

  const startEdit = useCallback((target: ListEntry) => {
    if (target.kind === 'text') setEditing({ id: target.id, text: target.text });
  }, []);

  const closeEditor = useCallback(() => {
    flushSync(() => setEditing(null));
    mainRef.current?.focus();
  }, [mainRef]);

  const saveEdit = () => {
    if (!editing) return;
    const { id, text } = editing;
    void run(async () => {
      await actions.edit(id, text);
      closeEditor();
    });
  };

  const changeEdit = useCallback((text: string) => setEditing((current) => (current ? { ...current, text } : current)), []);

  const { activate, choose } = selection;
  const handlers = useMemo<ItemHandlers>(
    () => ({
      activate,
      choose,
      paste: (target) => pasteEntries([target]),
      pin,
      edit: startEdit,
      remove: (target) => void run(() => actions.remove([target.id])),
    }),
    [activate, choose, pasteEntries, pin, startEdit, run, actions],
  );

  return {
    runner,
    locked,
    handlers,
    pasteEntries,
    pasteSelection,
    deleteSelection,
    pin,
    editing,
    startEdit,
    changeEdit,
    closeEditor,
    saveEdit,
  };
}
