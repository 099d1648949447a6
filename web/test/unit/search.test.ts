import { afterEach, describe, expect, test, vi } from 'vitest';
import { filterIndex, normalizeSearch, searchIndex, searchTerms, type SearchIndex } from '../../src/search';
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
  const index = searchIndex(items);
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
    const greek = searchIndex([t('g1', 'ΟΣΤΟ κόκαλο'), t('g2', 'ο δρόμος'), t('g3', 'οστό')]);
    const greekIds = (query: string) => filterIndex(greek, query, null).map((e) => e.id);
    expect(greekIds('ΟΣ')).toEqual(['g1', 'g2', 'g3']);
    expect(greekIds('οσ')).toEqual(['g1', 'g2', 'g3']);
    expect(greekIds('ΔΡΟΜΟΣ')).toEqual(['g2']);
  });
  test('kind filter', () => {
    expect(ids('', 'image')).toEqual(['4', '6']);
    expect(ids('', 'text')).toEqual(['1', '2', '3', '5']);
    expect(ids('image', 'text')).toEqual(['5']);
    expect(filterIndex(searchIndex([t('1', 'a')]), '', 'image')).toEqual([]);
  });
});

describe('the lazy index', () => {
  const many = Array.from({ length: 600 }, (_, i) => t(String(i), `n${i}n Caf\u00e9`));
  afterEach(() => {
    vi.restoreAllMocks();
  });

  /** Builds one slice at a time: the clock passes the deadline after each slice. */
  const warmOneSlice = (index: SearchIndex) => {
    let now = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => now++);
    const whole = index.warm(1);
    vi.restoreAllMocks();
    return whole;
  };

  test('warming builds a slice at a time until the index is whole', () => {
    const index = searchIndex(many);
    expect(index.warm(-Infinity)).toBe(false);
    expect(warmOneSlice(index)).toBe(false);
    expect(warmOneSlice(index)).toBe(false);
    expect(warmOneSlice(index)).toBe(true);
    expect(index.warm(-Infinity)).toBe(true);
  });

  test('a search on a partly warmed index finds entries on both sides of what was built', () => {
    const index = searchIndex(many);
    warmOneSlice(index);
    expect(filterIndex(index, 'N1N café', null).map((e) => e.id)).toEqual(['1']);
    expect(filterIndex(index, 'n599n', null).map((e) => e.id)).toEqual(['599']);
    expect(filterIndex(index, 'cafe', null)).toHaveLength(600);
    // The search finished the index.
    expect(index.warm(-Infinity)).toBe(true);
    expect(index.records()).toHaveLength(600);
  });

  test('without search terms nothing is indexed: only the kinds count', () => {
    const index = searchIndex([...many, img('img', 8, 6)]);
    expect(filterIndex(index, '  ', 'image').map((e) => e.id)).toEqual(['img']);
    expect(filterIndex(index, '', null)).toHaveLength(601);
    expect(index.warm(-Infinity)).toBe(false);
  });

  test('the records are built once: a later search reads the same records', () => {
    const index = searchIndex(many);
    const first = index.records();
    expect(filterIndex(index, 'n42n', null).map((e) => e.id)).toEqual(['42']);
    expect(index.records()).toBe(first);
    expect(index.records()[42].search).toBe('n42n cafe');
  });
});
