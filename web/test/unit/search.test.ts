import { describe, expect, test } from 'vitest';
import { buildIndex, filterIndex, normalizeSearch, searchTerms } from '../../src/search';
import type { ListEntry } from '../../src/types';

const t = (id: string, text: string): ListEntry => ({ id, kind: 'text', text, createdAt: 0, lastUsedAt: null, pinned: false });
const img = (id: string, width: number, height: number): ListEntry => ({
  id,
  kind: 'image',
  thumbnailUrl: 'asset://x',
  filePath: '/x.png',
  width,
  height,
  createdAt: 0,
  lastUsedAt: null,
  pinned: false,
});

describe('normalizeSearch', () => {
  test.each([
    ['\u00c5', 'a'],
    ['Café', 'cafe'],
    ['cafe\u0301', 'cafe'],
    ['ＡＢＣ', 'abc'],
    ['ﬁ', 'fi'],
    ['\u0301', ''],
    ['İstanbul', 'istanbul'],
    ['ÉCOLE Noël', 'ecole noel'],
    ['ΟΣ', 'οσ'],
    ['ΟΔΟΣ οδός', 'οδοσ οδοσ'],
  ])('%j → %j', (input, expected) => {
    expect(normalizeSearch(input)).toBe(expected);
  });

  test('a lone combining accent has no terms', () => {
    expect(searchTerms('\u0301')).toEqual([]);
    expect(searchTerms('  Cafe   Noir ')).toEqual(['cafe', 'noir']);
  });
});

describe('matching', () => {
  const items = [t('1', 'café noir'), t('2', 'Noir Café Bar'), t('3', 'cafe'), img('4', 800, 600), t('5', 'an image of a cat'), img('6', 10, 20)];
  const index = buildIndex(items);
  const ids = (query: string, kind: 'text' | 'image' | null = null) => filterIndex(index, query, kind).map((e) => e.id);

  test('words with extra blanks match in any order, accents ignored', () => {
    expect(ids('  Cafe   Noir  ')).toEqual(['1', '2']);
  });
  test('the empty query matches every entry, in history order', () => {
    expect(ids('')).toEqual(['1', '2', '3', '4', '5', '6']);
  });
  test('an accent in the query matches the unaccented text', () => {
    expect(ids('café')).toEqual(['1', '2', '3']);
  });
  test('image sizes', () => {
    expect(ids('800x600')).toEqual(['4']);
    expect(ids('800×600')).toEqual(['4']);
    expect(ids('image')).toEqual(['4', '5', '6']);
  });
  test('a lone combining accent matches everything', () => {
    expect(ids('\u0301')).toHaveLength(6);
  });
  test('Greek: a capital sigma at the end of the query finds it inside a word, in either case', () => {
    const greek = buildIndex([t('g1', 'ΟΣΤΟ κόκαλο'), t('g2', 'ο δρόμος'), t('g3', 'οστό')]);
    const greekIds = (query: string) => filterIndex(greek, query, null).map((e) => e.id);
    expect(greekIds('ΟΣ')).toEqual(['g1', 'g2', 'g3']);
    expect(greekIds('οσ')).toEqual(['g1', 'g2', 'g3']);
    expect(greekIds('ΔΡΟΜΟΣ')).toEqual(['g2']);
  });
  test('kind filter', () => {
    expect(ids('', 'image')).toEqual(['4', '6']);
    expect(ids('', 'text')).toEqual(['1', '2', '3', '5']);
    expect(ids('image', 'text')).toEqual(['5']);
    expect(filterIndex(buildIndex([t('1', 'a')]), '', 'image')).toEqual([]);
  });
});
