import { describe, expect, test } from 'vitest';
import { columnsFor, estimateEntry, rowOf, rowStarts } from '../../src/listRows';
import type { ListEntry } from '../../src/types';

describe('rows of the list', () => {
  test.each([
    ['one column: one entry a row', 5, 1, -1, [0, 1, 2, 3, 4]],
    ['grid: rows of four, the last one short', 10, 4, -1, [0, 4, 8]],
    ['grid: the edited entry takes a row of its own and the next starts a new row', 10, 4, 5, [0, 4, 5, 6]],
    ['grid: editing the first entry of a row', 9, 4, 4, [0, 4, 5]],
    ['grid: editing the last entry', 6, 4, 5, [0, 4, 5]],
    ['empty list', 0, 4, -1, []],
  ])('%s', (_name, count, columns, editIndex, expected) => {
    expect(rowStarts(count, columns, editIndex)).toEqual(expected);
  });

  test('rowOf finds the row holding each entry', () => {
    const starts = rowStarts(10, 4, 5); // rows [0-3] [4] [5 editor] [6-9]
    expect([0, 3, 4, 5, 6, 9].map((index) => rowOf(starts, index))).toEqual([0, 0, 1, 2, 3, 3]);
  });

  test('the grid begins where the stylesheet puts it', () => {
    expect([719.5, 720, 1200].map(columnsFor)).toEqual([1, 4, 4]);
  });
});

describe('estimated heights', () => {
  const text = (value: string): ListEntry => ({ id: 't', kind: 'text', text: value, createdAt: 0, lastUsedAt: null, pinned: false });
  const image = (width: number, height: number): ListEntry => ({
    id: 'i',
    kind: 'image',
    thumbnailUrl: '',
    filePath: '',
    width,
    height,
    createdAt: 0,
    lastUsedAt: null,
    pinned: false,
  });

  test('a text counts at most four lines, however long', () => {
    const one = estimateEntry(text('short'), 428, false);
    const four = estimateEntry(text('line\n'.repeat(4)), 428, false);
    expect(four).toBeGreaterThan(one);
    expect(estimateEntry(text('line\n'.repeat(400)), 428, false)).toBe(four);
    expect(estimateEntry(text('w'.repeat(100_000)), 428, false)).toBe(four);
  });

  test('an image counts its thumbnail box: scaled to the width, at most 80 px high', () => {
    const wide = estimateEntry(image(4000, 100), 428, false);
    const tall = estimateEntry(image(100, 4000), 428, false);
    const tiny = estimateEntry(image(20, 10), 428, false);
    expect(tall - wide).toBeGreaterThan(60);
    expect(tall - tiny).toBe(70);
  });
});
