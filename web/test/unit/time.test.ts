import { describe, expect, test } from 'vitest';
import { metaLine, relativeTime } from '../../src/time';
import type { ListEntry } from '../../src/types';

const NOW = Date.UTC(2026, 5, 15, 12, 0, 0);
const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

describe('relativeTime', () => {
  test.each([
    [0, 'Just now'],
    [59_999, 'Just now'],
    [60_000, '1m ago'],
    [59 * MIN + 59_999, '59m ago'],
    [HOUR, '1h ago'],
    [23 * HOUR + 59 * MIN, '23h ago'],
    [DAY, '1d ago'],
    [6 * DAY + 23 * HOUR, '6d ago'],
    [-5_000, 'Just now'],
  ])('%d ms ago → %s', (ago, expected) => {
    expect(relativeTime(NOW - ago, NOW)).toBe(expected);
  });

  test('exactly seven days ago shows the short date without year', () => {
    const t = NOW - 7 * DAY;
    const expected = new Date(t).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
    expect(relativeTime(t, NOW)).toBe(expected);
    expect(expected).not.toMatch(/2026/);
    expect(relativeTime(Date.UTC(2026, 0, 3, 12), NOW)).toMatch(/Jan/);
  });
});

describe('metaLine', () => {
  const text = (value: string, extra: Partial<ListEntry> = {}): ListEntry =>
    ({ id: 'a', kind: 'text', text: value, createdAt: NOW - 2 * HOUR, lastUsedAt: null, pinned: false, ...extra }) as ListEntry;

  test('one character', () => {
    expect(metaLine(text('x'), NOW)).toEqual({ time: '2h ago', size: '1 characters', pinned: false });
  });
  test('grouped count', () => {
    expect(metaLine(text('y'.repeat(12345)), NOW).size).toBe('12,345 characters');
  });
  test('an emoji outside the basic plane counts two', () => {
    expect(metaLine(text('😀'), NOW).size).toBe('2 characters');
  });
  test('last use wins over creation', () => {
    expect(metaLine(text('x', { lastUsedAt: NOW - 5 * MIN, pinned: true }), NOW)).toEqual({ time: '5m ago', size: '1 characters', pinned: true });
  });
  test('image size', () => {
    const entry: ListEntry = {
      id: 'i',
      kind: 'image',
      thumbnailUrl: '',
      filePath: '',
      width: 800,
      height: 600,
      createdAt: NOW - 3 * DAY,
      lastUsedAt: null,
      pinned: false,
    };
    expect(metaLine(entry, NOW)).toEqual({ time: '3d ago', size: '800 × 600', pinned: false });
  });
});
