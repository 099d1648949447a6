// The history list's rows: one entry per row in one column, up to four in the grid, where the
// inline editor takes a row of its own (it spans the whole row).
import type { ListEntry } from './types';

/** The scroll container's width from which the stylesheet lays the list out in four columns. */
export const GRID_MIN_WIDTH = 720;
export const GRID_COLUMNS = 4;
/** Gap between rows and the list's own padding (the stylesheet's `history-list`). */
export const ROW_GAP = 8;
export const LIST_PADDING = 2;

export function columnsFor(width: number): number {
  return width >= GRID_MIN_WIDTH ? GRID_COLUMNS : 1;
}

/**
 * The index of each row's first entry, in order. In the grid the edited entry starts a new row and
 * the next entry starts the row after it, as the grid's own placement does.
 */
export function rowStarts(count: number, columns: number, editIndex: number): number[] {
  const starts: number[] = [];
  let index = 0;
  while (index < count) {
    starts.push(index);
    if (columns === 1 || index === editIndex) {
      index += 1;
      continue;
    }
    let end = Math.min(index + columns, count);
    if (editIndex > index && editIndex < end) end = editIndex;
    index = end;
  }
  return starts;
}

/** One past the last entry of the row. */
export function rowEnd(starts: readonly number[], row: number, count: number): number {
  return row + 1 < starts.length ? starts[row + 1] : count;
}

/** The row holding the entry at `index` (starts ascending, index within the list). */
export function rowOf(starts: readonly number[], index: number): number {
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= index) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// Estimated heights, used until an entry has been drawn and measured: the box of the body (8 px
// padding above and below, 1 px border each side), the meta line (4 px above it, 10 px text at
// line height 1.5) and either the clamped text (four lines at most, line height 1.4 of 13 px, as
// the browser lays it out in 1/64 px) or the thumbnail's box. An estimate that comes out as the
// measured height spares the virtualiser moving every row below it.
const FRAME = 8 + 8 + 2 + 4 + 15;
const LINE = 18.1875;
const AVERAGE_CHAR = 6;
const BODY_SIDES = 9 + 28 + 2;
const THUMB_MAX = 80;
const GRID_THUMB_MAX = 88;
const GRID_MIN_HEIGHT = 112;
const EDITOR = 150;

function textLines(text: string, charsPerLine: number): number {
  let lines = 0;
  let start = 0;
  // Only the first four lines are shown; stop scanning there so a long text costs nothing more.
  while (lines < 4) {
    const end = text.indexOf('\n', start);
    const length = (end < 0 ? text.length : end) - start;
    lines += Math.max(1, Math.ceil(length / charsPerLine));
    if (end < 0) break;
    start = end + 1;
  }
  return Math.min(lines, 4);
}

export function estimateEntry(entry: ListEntry, columnWidth: number, grid: boolean): number {
  const inner = Math.max(columnWidth - BODY_SIDES, 40);
  if (entry.kind === 'image') {
    const box = Math.min(grid ? GRID_THUMB_MAX : THUMB_MAX, (inner * entry.height) / entry.width, entry.height);
    return Math.round(FRAME + box);
  }
  return Math.round(FRAME + LINE * textLines(entry.text, Math.max(1, Math.floor(inner / AVERAGE_CHAR))));
}

export function estimateRow(entries: readonly ListEntry[], start: number, end: number, columns: number, listWidth: number, editId: string | null): number {
  const grid = columns > 1;
  const columnWidth = (listWidth - 2 * LIST_PADDING - (columns - 1) * ROW_GAP) / columns;
  let height = grid ? GRID_MIN_HEIGHT : 0;
  for (let i = start; i < end; i++) {
    const entry = entries[i];
    height = Math.max(height, entry.id === editId ? EDITOR : estimateEntry(entry, columnWidth, grid));
  }
  return height;
}
