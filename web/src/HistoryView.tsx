// The history view with search, list, selection, keys and actions.
import { ArrowUpRight, Clipboard, Settings as Gear, Trash2, X } from 'lucide-react';
import {
  useCallback,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ChangeEvent,
  type KeyboardEvent,
} from 'react';
import { flushSync } from 'react-dom';
import { HistoryItem, IconSprite, type ItemHandlers } from './HistoryItem';
import { buildIndex, filterIndex } from './search';
import { useSelection } from './selection';
import type { Actions, EntryKind, ListEntry } from './types';

export interface HistoryViewProps {
  items: ListEntry[];
  actions: Actions;
  loading: boolean;
  error?: string;
  retry: () => void | Promise<void>;
  launchCount: number;
  openSettings: () => void;
  stageSelection?: boolean;
  showShortcutBar?: boolean;
}

interface Editing {
  id: string;
  text: string;
}

export const PASTE_LOCKOUT_MS = 800;
/** Entries mounted at first; more are mounted as the list is scrolled towards its end. */
export const MOUNT_PAGE = 64;
const MOUNT_MARGIN_PX = 800;

function isField(element: Element | null): boolean {
  if (!element) return false;
  const tag = element.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}

function isPrintable(event: KeyboardEvent): boolean {
  return [...event.key].length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey;
}

function hasMixedImage(entries: readonly ListEntry[]): boolean {
  return entries.length > 1 && entries.some((entry) => entry.kind === 'image');
}

export function HistoryView({
  items,
  actions,
  loading,
  error,
  retry,
  launchCount,
  openSettings,
  stageSelection = true,
  showShortcutBar = true,
}: HistoryViewProps) {
  const [query, setQuery] = useState('');
  const [kindFilter, setKindFilter] = useState<EntryKind | null>(null);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [copying, setCopying] = useState(false);
  const [staged, setStaged] = useState(false);

  const busyRef = useRef(false);
  const lockoutRef = useRef(0);
  const mainRef = useRef<HTMLElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const handledLaunch = useRef<number | null>(null);
  const focusedLaunch = useRef<number | null>(null);
  const stagingKey = useRef<string | null>(null);
  const stagingGeneration = useRef(0);
  const stagingChain = useRef<Promise<unknown>>(Promise.resolve());

  // --- search and filter -----------------------------------------------------
  const index = useMemo(() => buildIndex(items), [items]);
  const deferredQuery = useDeferredValue(query);
  const visible = useMemo(() => filterIndex(index, deferredQuery, kindFilter), [index, deferredQuery, kindFilter]);
  const visibleIds = useMemo(() => visible.map((entry) => entry.id), [visible]);
  const byId = useMemo(() => new Map(items.map((entry) => [entry.id, entry])), [items]);

  // Only the first entries of a long list are mounted; scrolling towards the end (or moving the
  // cursor past them) mounts more, so that a long history never makes painting or typing slow.
  const [mountLimit, setMountLimit] = useState(MOUNT_PAGE);
  const [limitKey, setLimitKey] = useState({ deferredQuery, kindFilter, launchCount });
  if (limitKey.deferredQuery !== deferredQuery || limitKey.kindFilter !== kindFilter || limitKey.launchCount !== launchCount) {
    setLimitKey({ deferredQuery, kindFilter, launchCount });
    setMountLimit(MOUNT_PAGE);
  }

  const selection = useSelection(visibleIds);
  const { activeId, selected } = selection;
  const selectionRef = useRef(selection);
  selectionRef.current = selection;
  const visibleRef = useRef(visible);
  visibleRef.current = visible;

  // --- new-entry marking: compare with the ids of the previous render ---------
  const previousItems = useRef<ListEntry[] | null>(null);
  const previousIds = useRef<Set<string> | null>(null);
  let freshIds: Set<string> | null = null;
  if (previousIds.current !== null && previousItems.current !== items) {
    for (const entry of items) {
      if (!previousIds.current.has(entry.id)) (freshIds ??= new Set()).add(entry.id);
    }
  }
  useLayoutEffect(() => {
    if (previousItems.current !== items || previousIds.current === null) {
      previousItems.current = items;
      previousIds.current = new Set(items.map((entry) => entry.id));
    }
  });
  // --- action runner -----------------------------------------------------------
  const runAction = useCallback(async (run: () => Promise<unknown>): Promise<boolean> => {
    if (busyRef.current) return false;
    busyRef.current = true;
    setBusy(true);
    setActionError(null);
    try {
      await run();
      return true;
    } catch (failure) {
      setActionError(typeof failure === 'string' ? failure : 'The action failed. Please try again.');
      return false;
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }, []);

  const locked = useCallback(() => busyRef.current || performance.now() < lockoutRef.current, []);

  const pasteEntries = useCallback(
    (entries: ListEntry[]) => {
      if (entries.length === 0 || hasMixedImage(entries)) return;
      lockoutRef.current = performance.now() + PASTE_LOCKOUT_MS;
      searchRef.current?.blur();
      mainRef.current?.focus();
      void runAction(() => actions.paste(entries));
    },
    [actions, runAction],
  );

  const selectedEntries = useCallback((): ListEntry[] => {
    const ids = selectionRef.current.selected;
    const out: ListEntry[] = [];
    for (const id of ids) {
      const entry = byId.get(id);
      if (entry) out.push(entry);
    }
    return out;
  }, [byId]);

  const pasteSelection = useCallback(() => pasteEntries(selectedEntries()), [pasteEntries, selectedEntries]);

  const deleteSelection = useCallback(() => {
    const current = selectionRef.current;
    const ids = current.selected.length > 0 ? current.selected : current.activeId ? [current.activeId] : [];
    if (ids.length === 0) return;
    void runAction(async () => {
      await actions.remove(ids);
      selectionRef.current.clear();
    });
  }, [actions, runAction]);

  const pinEntry = useCallback(
    (entry: ListEntry) => void runAction(() => actions.pin(entry.id, !entry.pinned)),
    [actions, runAction],
  );

  const startEdit = useCallback((entry: ListEntry) => {
    if (entry.kind !== 'text') return;
    setEditing({ id: entry.id, text: entry.text });
  }, []);

  const closeEditor = useCallback(() => {
    flushSync(() => setEditing(null));
    mainRef.current?.focus();
  }, []);

  const editingRef = useRef(editing);
  editingRef.current = editing;
  const saveEdit = useCallback(() => {
    const current = editingRef.current;
    if (!current) return;
    void runAction(async () => {
      await actions.edit(current.id, current.text);
      closeEditor();
    });
  }, [actions, runAction, closeEditor]);

  const handlers = useMemo<ItemHandlers>(
    () => ({
      activate: (id) => selectionRef.current.activate(id),
      choose: (id, toggle, range) => selectionRef.current.choose(id, toggle, range),
      paste: (entry) => pasteEntries([entry]),
      pin: pinEntry,
      edit: startEdit,
      remove: (entry) => void runAction(() => actions.remove([entry.id])),
    }),
    [pasteEntries, pinEntry, startEdit, runAction, actions],
  );

  // --- staging after every render -------------------------------------------------
  useEffect(() => {
    const ids = selected;
    const key = `${stageSelection ? 'true' : 'false'}:${JSON.stringify(ids)}`;
    if (key === stagingKey.current) return;
    stagingKey.current = key;
    const generation = ++stagingGeneration.current;
    if (ids.length === 0 || !stageSelection) {
      setCopying(false);
      setStaged(false);
      return;
    }
    const visibleById = new Map(visibleRef.current.map((entry) => [entry.id, entry]));
    if (ids.length > 1 && ids.some((id) => visibleById.get(id)?.kind === 'image')) {
      setCopying(false);
      setStaged(false);
      return;
    }
    setCopying(true);
    setStaged(false);
    const previous = stagingChain.current;
    const request = previous.then(
      () => actions.stage(ids),
      () => actions.stage(ids),
    );
    stagingChain.current = request;
    request.then(
      () => {
        if (generation !== stagingGeneration.current) return;
        setCopying(false);
        setStaged(true);
      },
      (failure: unknown) => {
        if (generation !== stagingGeneration.current) return;
        setCopying(false);
        setActionError(typeof failure === 'string' ? failure : 'Could not copy the selection. Please try again.');
      },
    );
  });

  // --- keep the cursor entry in view -------------------------------------------------
  // After a render that moved the cursor or changed the visible list, the cursor entry is scrolled
  // into view with the least movement. It runs in the next animation frame, where the browser lays
  // the page out anyway, so that it never forces an extra layout of a long list.
  useEffect(() => {
    if (!activeId) return;
    const frame = requestAnimationFrame(() => {
      const body = document.getElementById(`entry-${activeId}`);
      body?.parentElement?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    });
    return () => cancelAnimationFrame(frame);
  }, [activeId, visible]);

  // --- window opened again -------------------------------------------------------------
  useEffect(() => {
    if (handledLaunch.current !== launchCount) {
      handledLaunch.current = launchCount;
      selectionRef.current.home();
      if (scrollRef.current) scrollRef.current.scrollTop = 0;
    }
    if (focusedLaunch.current !== launchCount) {
      focusedLaunch.current = launchCount;
      mainRef.current?.focus();
    }
  });

  // --- text-input guard -----------------------------------------------------------------
  useEffect(() => {
    const main = mainRef.current;
    if (!main) return;
    const guard = (event: Event) => {
      if (locked()) event.preventDefault();
    };
    main.addEventListener('beforeinput', guard, true);
    return () => main.removeEventListener('beforeinput', guard, true);
  }, [locked]);

  // --- key handling ---------------------------------------------------------------------
  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (editing) return;
    const printable = isPrintable(event);
    if (printable && locked()) {
      event.preventDefault();
      return;
    }
    if (event.key === 'Enter' && (busyRef.current || busy)) {
      event.preventDefault();
      return;
    }
    const sel = selectionRef.current;
    const ctrl = event.ctrlKey || event.metaKey;
    if (event.key === 'Escape') {
      event.preventDefault();
      if (sel.selected.length > 0) sel.clear();
      else if (query !== '') setQuery('');
      else if (kindFilter !== null) setKindFilter(null);
      else actions.dismiss();
      return;
    }
    if (event.altKey && !ctrl && (event.code === 'Digit1' || event.code === 'Digit2')) {
      event.preventDefault();
      const kind: EntryKind = event.code === 'Digit1' ? 'image' : 'text';
      setKindFilter((current) => (current === kind ? null : kind));
      sel.clear();
      return;
    }
    const target = event.target as HTMLElement;
    if (printable && event.key !== ' ' && !isField(target)) {
      event.preventDefault();
      setQuery((current) => current + event.key);
      sel.clear();
      searchRef.current?.focus();
      return;
    }
    const inSearch = target === searchRef.current;
    const onOwn = inSearch || target === mainRef.current || target.classList.contains('item-content');
    const key = event.key;
    const lower = key.length === 1 ? key.toLowerCase() : key;
    const takeFocus = () => mainRef.current?.focus();

    if (key === 'ArrowDown' || key === 'ArrowUp') {
      event.preventDefault();
      sel.move(key === 'ArrowDown' ? 1 : -1, event.shiftKey);
      if (!inSearch) takeFocus();
      return;
    }
    if ((key === 'Home' || key === 'End') && !inSearch) {
      event.preventDefault();
      sel.moveTo(key === 'Home' ? 0 : visibleRef.current.length - 1, event.shiftKey);
      takeFocus();
      return;
    }
    if (ctrl && lower === 'a' && !inSearch) {
      event.preventDefault();
      sel.selectAll();
      takeFocus();
      return;
    }
    if (key === ' ' && !inSearch && onOwn) {
      event.preventDefault();
      if (sel.activeId) sel.choose(sel.activeId, true, false);
      return;
    }
    if (key === 'Enter' && (ctrl || onOwn)) {
      event.preventDefault();
      if (ctrl || sel.selected.length > 0) {
        pasteSelection();
      } else if (sel.activeId) {
        const entry = byId.get(sel.activeId);
        if (entry) pasteEntries([entry]);
      }
      return;
    }
    if ((key === 'Delete' || key === 'Backspace') && !inSearch) {
      event.preventDefault();
      deleteSelection();
      return;
    }
    if (key === 'F2' && sel.activeId) {
      event.preventDefault();
      const entry = byId.get(sel.activeId);
      if (entry) startEdit(entry);
      return;
    }
    if (ctrl && lower === 'p' && sel.activeId) {
      event.preventDefault();
      const entry = byId.get(sel.activeId);
      if (entry) pinEntry(entry);
    }
  };

  const onSearchChange = (event: ChangeEvent<HTMLInputElement>) => {
    if (locked()) return;
    setQuery(event.target.value);
    selectionRef.current.clear();
  };

  const clearSearch = () => {
    setQuery('');
    searchRef.current?.focus();
  };

  // --- rendering ---------------------------------------------------------------------------
  const bannerText = actionError ?? error;
  const showRetry = actionError === null && Boolean(error);
  const filtering = query !== '' || kindFilter !== null;
  const count = visible.length;
  const selectedSet = selection.selectedSet;
  const cursorIndex = activeId ? visibleIds.indexOf(activeId) : -1;
  const mountCount = Math.max(mountLimit, cursorIndex + 1 + MOUNT_PAGE / 4);
  const mounted = visible.length > mountCount ? visible.slice(0, mountCount) : visible;
  const onScroll = () => {
    const el = scrollRef.current;
    if (!el || mountCount >= visible.length) return;
    if (el.scrollTop + el.clientHeight >= el.scrollHeight - MOUNT_MARGIN_PX) setMountLimit(mountCount + MOUNT_PAGE);
  };

  let status = '';
  if (copying) status = ' \u00b7 Copying\u2026';
  else if (staged) status = ' \u00b7 Ctrl+V anywhere';

  let body;
  if (loading) {
    body = (
      <div className="empty-state" role="status">
        Loading clipboard history…
      </div>
    );
  } else if (count === 0) {
    body = (
      <div className="empty-state">
        <Clipboard size={28} aria-hidden="true" />
        <strong>{filtering ? 'No matching entries' : 'Your clipboard starts here'}</strong>
        <span>{filtering ? 'Try another word or turn the filter off.' : 'Copy text or an image to keep it nearby.'}</span>
      </div>
    );
  } else {
    body = (
      <ul id="history-list" className="history-list" aria-label="Clipboard history" role="listbox" aria-multiselectable="true">
        {mounted.map((entry) =>
          editing && editing.id === entry.id ? (
            <InlineEditor
              key={entry.id}
              text={editing.text}
              busy={busy}
              onChange={(text) => setEditing((current) => (current ? { ...current, text } : current))}
              onCancel={closeEditor}
              onSave={saveEdit}
            />
          ) : (
            <HistoryItem
              key={entry.id}
              item={entry}
              active={entry.id === activeId}
              selected={selectedSet.has(entry.id)}
              fresh={freshIds !== null && freshIds.has(entry.id)}
              epoch={launchCount}
              handlers={handlers}
            />
          ),
        )}
      </ul>
    );
  }

  return (
    <main
      ref={mainRef}
      className="workspace"
      tabIndex={-1}
      aria-busy={busy || loading}
      onKeyDown={onKeyDown}
    >
      <IconSprite />
      <header className="titlebar">
        <div className="searchbar">
          <input
            ref={searchRef}
            type="text"
            aria-label="Search clipboard history"
            placeholder="Search your clipboard…"
            value={query}
            onChange={onSearchChange}
            aria-controls="history-list"
            aria-activedescendant={activeId ? `entry-${activeId}` : undefined}
            autoComplete="off"
            spellCheck={false}
          />
          {query !== '' && (
            <button type="button" className="icon-button" aria-label="Clear search" onClick={clearSearch}>
              <X size={14} />
            </button>
          )}
        </div>
        <button type="button" className="icon-button" aria-label="Open settings" onClick={openSettings}>
          <Gear size={16} />
        </button>
      </header>
      {bannerText && (
        <div className="error-message" role="alert">
          <span>{bannerText}</span>
          {showRetry && (
            <button type="button" onClick={() => void retry()}>
              Retry
            </button>
          )}
        </div>
      )}
      {selected.length > 0 && (
        <div className="selection-toolbar" role="toolbar" aria-label="Selection actions">
          <span aria-live="polite">
            {selected.length} selected{status}
          </span>
          <button type="button" className="selection-action" disabled={busy} onClick={pasteSelection}>
            <ArrowUpRight size={11} /> Paste
          </button>
          <button type="button" className="selection-action" disabled={busy} onClick={deleteSelection}>
            <Trash2 size={11} /> Delete
          </button>
          <button type="button" className="icon-button" aria-label="Clear selection" onClick={() => selection.clear()}>
            <X size={14} />
          </button>
        </div>
      )}
      <div className="history-scroll" ref={scrollRef} onScroll={onScroll}>
        {body}
      </div>
      <footer className="statusbar">
        <span>
          {count} {count === 1 ? 'entry' : 'entries'}
        </span>
        {showShortcutBar && (
          <span>
            Ctrl+Click select <kbd>Shift+Click</kbd> range <kbd>↵</kbd> Paste <kbd>Esc</kbd> Close
          </span>
        )}
      </footer>
    </main>
  );
}

interface InlineEditorProps {
  text: string;
  busy: boolean;
  onChange(text: string): void;
  onCancel(): void;
  onSave(): void;
}

function InlineEditor({ text, busy, onChange, onCancel, onSave }: InlineEditorProps) {
  const areaRef = useRef<HTMLTextAreaElement>(null);
  const placed = useRef(false);

  useEffect(() => {
    areaRef.current?.focus();
  }, []);

  const onFocus = () => {
    if (placed.current) return;
    placed.current = true;
    queueMicrotask(() => {
      const area = areaRef.current;
      if (!area) return;
      const end = area.value.length;
      area.setSelectionRange(end, end);
      area.scrollTop = area.scrollHeight;
    });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      onCancel();
    } else if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      event.stopPropagation();
      onSave();
    }
  };

  return (
    <li className="inline-editor">
      <label className="editor-label" htmlFor="edit-text">
        Edit
      </label>
      <textarea
        id="edit-text"
        ref={areaRef}
        aria-label="Edit clipboard text"
        dir="auto"
        value={text}
        onChange={(event) => onChange(event.target.value)}
        onFocus={onFocus}
        onKeyDown={onKeyDown}
      />
      <div className="editor-actions">
        <span>Shift+Enter for a new line</span>
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" disabled={busy || text === ''} onClick={onSave}>
          Save
        </button>
      </div>
    </li>
  );
}
