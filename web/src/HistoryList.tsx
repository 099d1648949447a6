// The history list, virtualised: only the rows in and near view are mounted, however long the
// history, with each row's height measured once it is drawn.
import { defaultRangeExtractor, useVirtualizer, type Range } from '@tanstack/react-virtual';
import { useCallback, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type Ref } from 'react';
import { HistoryItem, type ItemHandlers } from './HistoryItem';
import { InlineEditor, type EditorProps } from './InlineEditor';
import { columnsFor, estimateRow, LIST_PADDING, ROW_GAP, rowEnd, rowOf, rowStarts } from './listRows';
import type { ListEntry } from './types';
import { useReveal } from './useReveal';

export interface HistoryListHandle {
  /** Scrolls the entry into view with the least movement, unless it is wholly in view already. */
  reveal(id: string): void;
  /** Scrolls the list to its top. */
  toTop(): void;
}

export interface HistoryListProps {
  entries: readonly ListEntry[];
  /** Each visible entry's place in `entries`. */
  positions: ReadonlyMap<string, number>;
  /** The scroll container, laid out already when the list mounts. */
  scrollElement: HTMLDivElement;
  activeId: string | null;
  selectedSet: ReadonlySet<string>;
  freshIds: ReadonlySet<string> | null;
  epoch: number;
  handlers: ItemHandlers;
  /** The entry being edited and its editor, shown in the entry's place. */
  editor: (EditorProps & { id: string }) | null;
  handle: Ref<HistoryListHandle>;
}

/** The id of an entry's body: this prefix and the entry id. */
const ENTRY_PREFIX = 'entry-';

/** Rows drawn beyond the visible ones on either side, so that short moves find them mounted. */
const OVERSCAN = 3;

/** The scroll container's content width, followed as the window is resized. */
function useWidth(element: HTMLElement): number {
  const [width, setWidth] = useState(() => element.clientWidth);
  useLayoutEffect(() => {
    setWidth(element.clientWidth);
    const observer = new ResizeObserver(([entry]) => setWidth(entry.contentRect.width));
    observer.observe(element);
    return () => observer.disconnect();
  }, [element]);
  return width;
}

interface RowLayout {
  columns: number;
  width: number;
  editIndex: number;
  editId: string | null;
  /** Each row's first entry. */
  starts: number[];
  /** Each row's estimated height: the virtualiser asks again for every row after one whose measured height changed. */
  estimates: Float64Array;
}

/** The last row layout of each list, kept for as long as the list is in use: the list mounts again after the settings view. */
const layouts = new WeakMap<readonly ListEntry[], RowLayout>();

function rowLayout(entries: readonly ListEntry[], columns: number, width: number, editIndex: number, editId: string | null): RowLayout {
  const kept = layouts.get(entries);
  if (kept && kept.columns === columns && kept.width === width && kept.editIndex === editIndex && kept.editId === editId) return kept;
  const starts = rowStarts(entries.length, columns, editIndex);
  const estimates = Float64Array.from(starts, (start, row) => estimateRow(entries, start, rowEnd(starts, row, entries.length), columns, width, editId));
  const layout = { columns, width, editIndex, editId, starts, estimates };
  layouts.set(entries, layout);
  return layout;
}

export function HistoryList({ entries, positions, scrollElement, activeId, selectedSet, freshIds, epoch, handlers, editor, handle }: HistoryListProps) {
  const width = useWidth(scrollElement);
  const columns = columnsFor(width);
  const editId = editor?.id ?? null;

  const editIndex = editId === null ? -1 : (positions.get(editId) ?? -1);
  const { starts, estimates } = useMemo(() => rowLayout(entries, columns, width, editIndex, editId), [entries, columns, width, editIndex, editId]);

  // The row holding the focus (an entry's body or button, the editor) stays mounted when scrolled
  // away, so that the focus is never dropped onto the document and keys still reach the view.
  const focusedId = useRef<string | null>(null);
  const onFocus = (event: FocusEvent<HTMLUListElement>) => {
    const item = (event.target as Element).closest('.history-item, .inline-editor');
    focusedId.current = item?.classList.contains('inline-editor') ? editId : (item?.querySelector('.item-content')?.id.slice(ENTRY_PREFIX.length) ?? null);
  };
  const onBlur = (event: FocusEvent<HTMLUListElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) focusedId.current = null;
  };
  const editRow = editIndex < 0 ? -1 : rowOf(starts, editIndex);
  const rangeExtractor = (range: Range) => {
    const rows = defaultRangeExtractor(range);
    const focusedIndex = focusedId.current === null ? undefined : positions.get(focusedId.current);
    const focusedRow = focusedIndex === undefined ? -1 : rowOf(starts, focusedIndex);
    for (const keep of [focusedRow, editRow]) if (keep >= 0 && keep < range.count && !rows.includes(keep)) rows.push(keep);
    return rows.sort((a, b) => a - b);
  };

  // A new list, layout or edit gives new key and size functions, which makes the virtualiser lay
  // its rows out again; sizes measured under a key it has seen are kept. The editor's row has a key
  // of its own, so that the entry's row has its own height back as soon as the editor closes.
  const getItemKey = useCallback(
    (row: number) =>
      (row === editRow ? 'edit:' : '') +
      (entries[starts[row]]?.id ?? String(row)) +
      (columns > 1 ? `:${rowEnd(starts, row, entries.length) - starts[row]}` : ''),
    [entries, starts, columns, editRow],
  );
  const estimateSize = useCallback((row: number) => estimates[row], [estimates]);

  // The container is laid out already when the list mounts: its first render mounts the rows in
  // view at once.
  const [initialRect] = useState(() => ({ width, height: scrollElement.clientHeight }));
  const virtualizer = useVirtualizer<HTMLDivElement, HTMLLIElement>({
    count: starts.length,
    getScrollElement: () => scrollElement,
    initialRect,
    estimateSize,
    getItemKey,
    rangeExtractor,
    overscan: OVERSCAN,
    gap: ROW_GAP,
    paddingStart: LIST_PADDING,
    paddingEnd: LIST_PADDING,
    // A row scrolled into view keeps the list's padding beside it: the first row shows the top.
    scrollPaddingStart: LIST_PADDING,
    scrollPaddingEnd: LIST_PADDING,
  });

  // Measured heights belong to one width: text wraps differently at another.
  const measuredWidth = useRef(width);
  useLayoutEffect(() => {
    if (measuredWidth.current === width) return;
    measuredWidth.current = width;
    virtualizer.measure();
  }, [width, virtualizer]);

  const reveal = useReveal(
    scrollElement,
    (id) => document.getElementById(ENTRY_PREFIX + id)?.parentElement ?? (id === editId ? scrollElement.querySelector('.inline-editor') : null),
    (id) => {
      const index = positions.get(id);
      if (index === undefined) return;
      // The same render may have resized the list (the selection toolbar came or went); the
      // virtualiser learns that from its resize observer only later, so tell it now.
      const { clientWidth: width, clientHeight: height } = scrollElement;
      if (virtualizer.scrollRect?.height !== height || virtualizer.scrollRect.width !== width) virtualizer.scrollRect = { width, height };
      virtualizer.scrollToIndex(rowOf(starts, index), { align: 'auto' });
    },
  );
  useImperativeHandle(
    handle,
    () => ({
      reveal,
      toTop() {
        virtualizer.scrollToOffset(0);
      },
    }),
    [reveal, virtualizer],
  );

  const rows = virtualizer.getVirtualItems();
  const children = [];
  let previousEnd = -1;
  for (const row of rows) {
    // Rows left out between two mounted ones (the cursor's row far from the view) are held by one
    // spacer across the whole row; the list's gap lies on either side of it.
    if (previousEnd >= 0 && row.start - previousEnd > 2 * ROW_GAP) {
      children.push(
        <li key={`gap-${row.key}`} role="presentation" aria-hidden="true" style={{ gridColumn: '1 / -1', height: row.start - previousEnd - 2 * ROW_GAP }} />,
      );
    }
    previousEnd = row.end;
    for (let index = starts[row.index]; index < rowEnd(starts, row.index, entries.length); index++) {
      const entry = entries[index];
      const measure = index === starts[row.index] ? virtualizer.measureElement : undefined;
      if (editor && editor.id === entry.id) {
        children.push(<InlineEditor key={entry.id} {...editor} rowIndex={row.index} measure={measure} />);
        continue;
      }
      children.push(
        <HistoryItem
          key={entry.id}
          item={entry}
          active={entry.id === activeId}
          selected={selectedSet.has(entry.id)}
          fresh={freshIds !== null && freshIds.has(entry.id)}
          epoch={epoch}
          handlers={handlers}
          position={index + 1}
          setSize={entries.length}
          rowIndex={measure ? row.index : undefined}
          measure={measure}
        />,
      );
    }
  }

  const first = rows[0];
  const last = rows[rows.length - 1];
  const total = virtualizer.getTotalSize();
  // The list is never shorter than all its rows. When its rows change, the web view may lay the
  // list out once without the new rows (they sit in the size container) and clamp the scroll
  // position to that shorter list: a long jump, which replaces every row, then landed short.
  const style = first ? { paddingTop: first.start, paddingBottom: Math.max(total - last.end, LIST_PADDING), minHeight: total } : { minHeight: total };

  return (
    <ul
      id="history-list"
      className="history-list"
      aria-label="Clipboard history"
      role="listbox"
      aria-multiselectable="true"
      style={style}
      onFocus={onFocus}
      onBlur={onBlur}
    >
      {children}
    </ul>
  );
}
