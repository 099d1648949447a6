// The history view: search box, list, selection toolbar and status bar.
import { ArrowUpRight, Clipboard, Settings as Gear, Trash2, X } from 'lucide-react';
import { useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState, type ChangeEvent, type KeyboardEvent } from 'react';
import { handleHistoryKey } from './historyKeys';
import { IconSprite } from './HistoryItem';
import { HistoryList, type HistoryListHandle } from './HistoryList';
import { filterIndex, searchIndex, type SearchIndex } from './search';
import { useSelection } from './selection';
import type { Actions, EntryKind, ListEntry } from './types';
import { useEntryActions } from './useEntryActions';
import { useFocusFallback } from './useFocusFallback';
import { useFocusWithin } from './useFocusWithin';
import { useFreshIds } from './useFreshIds';
import { useInputGuard } from './useInputGuard';
import { useLaunchReset } from './useLaunchReset';
import { useStaging, type StagingIndicator } from './useStaging';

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

/**
 * A new list's search index is built in slices of this many ms, one task each, so that neither
 * showing a long list nor scrolling it right after waits for the index.
 */
const INDEX_SLICE_MS = 6;

interface VisibleEntries {
  visible: ListEntry[];
  visibleIds: string[];
  positions: ReadonlyMap<string, number>;
}

function withPlaces(visible: ListEntry[]): VisibleEntries {
  const visibleIds = visible.map((entry) => entry.id);
  return { visible, visibleIds, positions: new Map(visibleIds.map((id, place) => [id, place])) };
}

/**
 * Per loaded list, for as long as it is in use: its search index and its entries unfiltered. The
 * view mounts again with the cached list when the settings view closes and finds them built.
 */
const listCache = new WeakMap<readonly ListEntry[], { index: SearchIndex; unfiltered?: VisibleEntries }>();

function cachedList(items: readonly ListEntry[]) {
  let cached = listCache.get(items);
  if (!cached) {
    cached = { index: searchIndex(items) };
    listCache.set(items, cached);
  }
  return cached;
}

/**
 * The visible entries and their places. The search index is built once per list, by the first
 * search or in the background after the list is shown, so that showing a long list never waits for
 * it; the filter applies to a deferred copy of the query.
 */
function useVisibleEntries(items: ListEntry[], query: string, kindFilter: EntryKind | null): VisibleEntries {
  const cached = useMemo(() => cachedList(items), [items]);
  const { index } = cached;
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout>;
    const slice = () => {
      if (!index.warm(performance.now() + INDEX_SLICE_MS)) timer = setTimeout(slice, 0);
    };
    timer = setTimeout(slice, 0);
    return () => clearTimeout(timer);
  }, [index]);
  const deferredQuery = useDeferredValue(query);
  return useMemo(() => {
    if (deferredQuery === '' && kindFilter === null) return (cached.unfiltered ??= withPlaces(filterIndex(index, '', null)));
    return withPlaces(filterIndex(index, deferredQuery, kindFilter));
  }, [cached, index, deferredQuery, kindFilter]);
}

const STAGING_TEXT: Record<StagingIndicator, string> = {
  off: '',
  copying: ' \u00b7 Copying\u2026',
  staged: ' \u00b7 Ctrl+V anywhere',
};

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
  const mainRef = useRef<HTMLElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const searchBarRef = useRef<HTMLDivElement>(null);
  const searchFocused = useFocusWithin(searchBarRef);
  const scrollRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HistoryListHandle>(null);
  // The list is measured against its scroll container, so it is drawn once that container exists.
  // A list cached before the view mounts comes in the same commit as the container, whose ref
  // React sets only after the list's own layout effects: hence a callback ref and a second,
  // synchronous render before the first paint.
  const [scrollElement, setScrollElement] = useState<HTMLDivElement | null>(null);
  const attachScroll = useCallback((element: HTMLDivElement | null) => {
    scrollRef.current = element;
    setScrollElement(element);
  }, []);

  const { visible, visibleIds, positions } = useVisibleEntries(items, query, kindFilter);
  const selection = useSelection(visibleIds, positions);
  const { activeId, selected, selectedSet } = selection;
  const freshIds = useFreshIds(items);
  // The cursor and the selection hold visible ids only, so the visible list answers every look-up.
  const entry = useCallback((id: string) => {
    const place = positions.get(id);
    return place === undefined ? undefined : visible[place];
  }, [positions, visible]);
  const view = useEntryActions({ actions, selection, entry, mainRef, searchRef });
  const { runner, editing } = view;
  const staging = useStaging(stageSelection, selected, entry, actions.stage, runner.setError);

  useLaunchReset(
    launchCount,
    selection.home,
    () => (listRef.current ? listRef.current.toTop() : scrollRef.current?.scrollTo({ top: 0 })),
    () => mainRef.current?.focus(),
  );
  useInputGuard(mainRef, view.locked);
  useFocusFallback(mainRef);

  // Each render leaves the cursor entry in view, whatever moved it: a key, a reload, a filter.
  useLayoutEffect(() => {
    if (activeId) listRef.current?.reveal(activeId);
  });

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) =>
    handleHistoryKey(event, {
      editing: editing !== null,
      locked: view.locked,
      busy: () => runner.isBusy() || runner.busy,
      selection,
      entry,
      visibleCount: visible.length,
      query,
      clearQuery: () => setQuery(''),
      appendToQuery: (text) => setQuery((current) => current + text),
      kindFilter,
      toggleKind: (kind) => setKindFilter((current) => (current === kind ? null : kind)),
      clearKind: () => setKindFilter(null),
      dismiss: actions.dismiss,
      pasteSelection: view.pasteSelection,
      pasteEntry: (target) => view.pasteEntries([target]),
      deleteSelection: view.deleteSelection,
      startEdit: view.startEdit,
      pin: view.pin,
      mainRef,
      searchRef,
    });

  const onSearchChange = (event: ChangeEvent<HTMLInputElement>) => {
    if (view.locked()) return;
    setQuery(event.target.value);
    selection.clear();
  };

  const clearSearch = () => {
    setQuery('');
    searchRef.current?.focus();
  };

  const bannerText = runner.error ?? error;
  const showRetry = runner.error === null && Boolean(error);
  const filtering = query !== '' || kindFilter !== null;
  const count = visible.length;
  const busy = runner.busy;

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
  } else if (scrollElement) {
    body = (
      <HistoryList
        handle={listRef}
        entries={visible}
        positions={positions}
        scrollElement={scrollElement}
        activeId={activeId}
        selectedSet={selectedSet}
        freshIds={freshIds}
        epoch={launchCount}
        handlers={view.handlers}
        editor={
          editing && {
            id: editing.id,
            text: editing.text,
            busy,
            onChange: view.changeEdit,
            onCancel: view.closeEditor,
            onSave: view.saveEdit,
          }
        }
      />
    );
  }

  return (
    <main ref={mainRef} className="workspace" tabIndex={-1} aria-busy={busy || loading} onKeyDown={onKeyDown}>
      <IconSprite />
      <header className="titlebar">
        <div ref={searchBarRef} className={searchFocused ? 'searchbar is-focused' : 'searchbar'}>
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
            {selected.length} selected{STAGING_TEXT[staging]}
          </span>
          <button type="button" className="selection-action" disabled={busy} onClick={view.pasteSelection}>
            <ArrowUpRight size={11} /> Paste
          </button>
          <button type="button" className="selection-action" disabled={busy} onClick={view.deleteSelection}>
            <Trash2 size={11} /> Delete
          </button>
          <button type="button" className="icon-button" aria-label="Clear selection" onClick={selection.clear}>
            <X size={14} />
          </button>
        </div>
      )}
      <div className="history-scroll" ref={attachScroll}>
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
