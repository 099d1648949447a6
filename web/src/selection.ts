// The selection model (cursor, selection, anchor) over the visible ids.
import { useCallback, useMemo, useRef, useState } from 'react';

export interface SelectionState {
  cursor: string | null;
  selection: ReadonlySet<string>;
  anchor: string | null;
}

export const START_SELECTION: SelectionState = { cursor: null, selection: new Set(), anchor: null };

export type SelectionOp =
  | { op: 'choose'; id: string; toggle: boolean; range: boolean }
  | { op: 'moveTo'; index: number; extend: boolean }
  | { op: 'move'; delta: number; extend: boolean }
  | { op: 'clear' }
  | { op: 'home' }
  | { op: 'activate'; id: string }
  | { op: 'selectAll' };

export function effectiveCursor(state: SelectionState, visible: readonly string[], visibleSet?: { has(id: string): boolean }): string | null {
  const has = visibleSet ? visibleSet.has(state.cursor ?? '') : visible.includes(state.cursor ?? '');
  if (state.cursor !== null && has) return state.cursor;
  return visible.length > 0 ? visible[0] : null;
}

export function effectiveSelection(state: SelectionState, visible: readonly string[]): string[] {
  if (state.selection.size === 0) return [];
  return visible.filter((id) => state.selection.has(id));
}

function choose(state: SelectionState, visible: readonly string[], id: string, toggle: boolean, range: boolean): SelectionState {
  if (range) {
    const anchorVisible = state.anchor !== null && visible.includes(state.anchor);
    const base = anchorVisible ? (state.anchor as string) : (effectiveCursor(state, visible) ?? id);
    let from = visible.indexOf(base);
    let to = visible.indexOf(id);
    if (from < 0) from = to;
    if (to < 0) to = from;
    const [lo, hi] = from <= to ? [from, to] : [to, from];
    const selection = lo < 0 ? new Set<string>() : new Set(visible.slice(lo, hi + 1));
    return { cursor: id, selection, anchor: anchorVisible ? state.anchor : base };
  }
  if (toggle) {
    const selection = new Set(effectiveSelection(state, visible));
    if (selection.has(id)) selection.delete(id);
    else selection.add(id);
    return { cursor: id, selection, anchor: id };
  }
  return { cursor: id, selection: new Set(), anchor: id };
}

/** Pure step of the selection model. */
export function reduceSelection(state: SelectionState, visible: readonly string[], action: SelectionOp): SelectionState {
  switch (action.op) {
    case 'choose':
      return choose(state, visible, action.id, action.toggle, action.range);
    case 'moveTo': {
      if (visible.length === 0) return state;
      const index = Math.min(Math.max(action.index, 0), visible.length - 1);
      return choose(state, visible, visible[index], false, action.extend);
    }
    case 'move': {
      if (visible.length === 0) return state;
      const cursor = effectiveCursor(state, visible);
      if (cursor === null) return state;
      const index = Math.min(Math.max(visible.indexOf(cursor) + action.delta, 0), visible.length - 1);
      return choose(state, visible, visible[index], false, action.extend);
    }
    case 'clear':
      return { cursor: state.cursor, selection: new Set(), anchor: effectiveCursor(state, visible) };
    case 'home':
      return START_SELECTION;
    case 'activate':
      return state.cursor === action.id ? state : { ...state, cursor: action.id };
    case 'selectAll':
      if (visible.length === 0) return { ...state, selection: new Set() };
      return { cursor: visible[0], selection: new Set(visible), anchor: visible[0] };
  }
}

export interface Selection {
  activeId: string | null;
  selected: string[];
  selectedSet: ReadonlySet<string>;
  state: SelectionState;
  move(delta: number, extend: boolean): void;
  moveTo(index: number, extend: boolean): void;
  choose(id: string, toggle: boolean, range: boolean): void;
  clear(): void;
  home(): void;
  activate(id: string): void;
  selectAll(): void;
}

/**
 * The selection hook: stored state plus values derived over the visible list at every render.
 * `positions`, the visible ids' places when the caller has them, spares building another lookup.
 */
export function useSelection(visible: readonly string[], positions?: ReadonlyMap<string, number>): Selection {
  const [state, setState] = useState<SelectionState>(START_SELECTION);
  const visibleRef = useRef(visible);
  visibleRef.current = visible;

  const apply = useCallback((action: SelectionOp) => {
    setState((current) => reduceSelection(current, visibleRef.current, action));
  }, []);

  const operations = useMemo(
    () => ({
      move: (delta: number, extend: boolean) => apply({ op: 'move', delta, extend }),
      moveTo: (index: number, extend: boolean) => apply({ op: 'moveTo', index, extend }),
      choose: (id: string, toggle: boolean, range: boolean) => apply({ op: 'choose', id, toggle, range }),
      clear: () => apply({ op: 'clear' }),
      home: () => apply({ op: 'home' }),
      activate: (id: string) => apply({ op: 'activate', id }),
      selectAll: () => apply({ op: 'selectAll' }),
    }),
    [apply],
  );

  const visibleSet = useMemo(() => positions ?? new Set(visible), [positions, visible]);
  const activeId = effectiveCursor(state, visible, visibleSet);
  const selected = useMemo(() => effectiveSelection(state, visible), [state, visible]);
  // Every stored id visible (the usual case): the stored set is the effective one.
  const selectedSet = useMemo(
    () => (selected.length === state.selection.size ? state.selection : new Set(selected)),
    [selected, state.selection],
  );

  return { activeId, selected, selectedSet, state, ...operations };
}
