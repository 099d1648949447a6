import { describe, expect, test } from 'vitest';
import { effectiveCursor, effectiveSelection, reduceSelection, START_SELECTION, type SelectionOp, type SelectionState } from '../../src/selection';

const V = ['a', 'b', 'c', 'd', 'e', 'f'];

type Expected = [cursor: string | null, selection: string[], anchor: string | null];

function run(ops: SelectionOp[], visible: string[] = V, start: SelectionState = START_SELECTION): SelectionState {
  return ops.reduce((state, op) => reduceSelection(state, visible, op), start);
}

function view(state: SelectionState): Expected {
  return [state.cursor, [...state.selection].sort(), state.anchor];
}

const choose = (id: string, toggle = false, range = false): SelectionOp => ({ op: 'choose', id, toggle, range });
const move = (delta: number, extend = false): SelectionOp => ({ op: 'move', delta, extend });
const moveTo = (index: number, extend = false): SelectionOp => ({ op: 'moveTo', index, extend });

const table: [string, SelectionOp[], Expected][] = [
  ['start', [], [null, [], null]],
  ['plain choose', [choose('c')], ['c', [], 'c']],
  ['toggle adds', [choose('b', true), choose('d', true)], ['d', ['b', 'd'], 'd']],
  ['toggle removes', [choose('b', true), choose('d', true), choose('b', true)], ['b', ['d'], 'b']],
  ['plain choose after three selected empties', [choose('a', true), choose('b', true), choose('c', true), choose('e')], ['e', [], 'e']],
  ['range from anchor', [choose('b'), choose('e', false, true)], ['e', ['b', 'c', 'd', 'e'], 'b']],
  ['range backwards', [choose('e'), choose('b', false, true)], ['b', ['b', 'c', 'd', 'e'], 'e']],
  ['range beats toggle', [choose('b'), choose('d', true, true)], ['d', ['b', 'c', 'd'], 'b']],
  ['range without anchor uses the effective cursor', [choose('c', false, true)], ['c', ['a', 'b', 'c'], 'a']],
  ['range replaces the selection', [choose('a'), choose('f', true), choose('c', false, true)], ['c', ['c', 'd', 'e', 'f'], 'f']],
  ['Shift+ArrowDown right after opening', [move(1, true)], ['b', ['a', 'b'], 'a']],
  ['three Shift+ArrowDown then ArrowDown', [move(1, true), move(1, true), move(1, true)], ['d', ['a', 'b', 'c', 'd'], 'a']],
  ['… ArrowDown empties and moves to the fifth', [move(1, true), move(1, true), move(1, true), move(1)], ['e', [], 'e']],
  ['ArrowUp on the first stays', [move(-1)], ['a', [], 'a']],
  ['End on the last stays', [moveTo(5), moveTo(5)], ['f', [], 'f']],
  ['End with Shift from anchor', [choose('c'), moveTo(5, true)], ['f', ['c', 'd', 'e', 'f'], 'c']],
  ['Home with Shift', [choose('c'), moveTo(0, true)], ['a', ['a', 'b', 'c'], 'c']],
  ['moveTo clamps', [moveTo(99)], ['f', [], 'f']],
  ['clear keeps cursor, anchor := effective cursor', [choose('b', true), choose('d', true), { op: 'clear' }], ['d', [], 'd']],
  ['clear with no cursor anchors the first', [{ op: 'clear' }], [null, [], 'a']],
  ['home', [choose('b', true), choose('d', true), { op: 'home' }], [null, [], null]],
  ['activate keeps selection and anchor', [choose('b', true), { op: 'activate', id: 'e' }], ['e', ['b'], 'b']],
  ['Shift+click after focus: only the clicked', [{ op: 'activate', id: 'c' }, choose('c', false, true)], ['c', ['c'], 'c']],
  ['later Shift+clicks measure from that anchor', [{ op: 'activate', id: 'c' }, choose('c', false, true), { op: 'activate', id: 'e' }, choose('e', false, true)], ['e', ['c', 'd', 'e'], 'c']],
  ['selectAll', [choose('d'), { op: 'selectAll' }], ['a', ['a', 'b', 'c', 'd', 'e', 'f'], 'a']],
  ['Space toggles the effective cursor', [move(1), choose('b', true)], ['b', ['b'], 'b']],
];

describe('selection model', () => {
  test.each(table)('%s', (_name, ops, expected) => {
    expect(view(run(ops))).toEqual(expected);
  });

  test('operations on an empty list do nothing', () => {
    expect(view(run([move(1), moveTo(0), { op: 'selectAll' }], []))).toEqual([null, [], null]);
  });

  test('derived values follow the visible list', () => {
    const state = run([choose('b', true), choose('e', true)]);
    const filtered = ['a', 'c', 'e'];
    expect(effectiveSelection(state, filtered)).toEqual(['e']);
    expect(effectiveCursor(state, filtered)).toBe('e');
    expect(effectiveCursor(state, ['a', 'c'])).toBe('a');
    expect(effectiveCursor(state, [])).toBeNull();
    // back in view, still stored, counts again
    expect(effectiveSelection(state, V)).toEqual(['b', 'e']);
  });

  test('Ctrl+A under a query selects only the matching entries', () => {
    expect(view(run([choose('a'), { op: 'selectAll' }], ['c', 'e']))).toEqual(['c', ['c', 'e'], 'c']);
  });

  test('toggle under a query drops hidden stored ids', () => {
    const state = run([choose('a', true), choose('b', true)]);
    expect(view(reduceSelection(state, ['b', 'c'], choose('c', true)))).toEqual(['c', ['b', 'c'], 'c']);
  });

  test('range with a hidden anchor uses the effective cursor', () => {
    const state = run([choose('a'), { op: 'activate', id: 'c' }]);
    expect(view(reduceSelection(state, ['b', 'c', 'd', 'e'], choose('e', false, true)))).toEqual(['e', ['c', 'd', 'e'], 'c']);
  });
});
