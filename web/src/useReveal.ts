// Scrolling an entry into view, checked: once the scroll has settled, the entry must lie wholly
// inside the scroll container, and the scroll is made again until it does. A single scroll is not
// enough in the web view: a long jump that replaces every mounted row may land short, and the
// virtualiser then takes its own scroll for the user's and drops its command.
import { useCallback, useEffect, useLayoutEffect, useRef } from 'react';

/** How many frames a reveal may take to settle in view before it is given up. */
const REVEAL_FRAMES = 90;
/** Settled: the scroll position stayed the same and the entry was in view in this many frames in a row. */
const SETTLED_FRAMES = 2;
/** Scrolls made again for one reveal at most (an entry taller than the view never fits). */
const CORRECTIONS = 8;

/** Whether the element lies wholly inside the container's visible area (half a pixel of rounding). */
export function inView(element: Element, container: Element): boolean {
  const item = element.getBoundingClientRect();
  const box = container.getBoundingClientRect();
  return item.top >= box.top - 0.5 && item.bottom <= box.bottom + 0.5;
}

interface Pending {
  id: string;
  framesLeft: number;
  lastTop: number;
  settled: number;
  corrections: number;
  frame: number;
}

/**
 * Returns `reveal(id)`: unless the entry's element (`find`) is wholly in view already, `scrollTo`
 * scrolls to it; then each frame checks the outcome and scrolls again while the position has come
 * to rest with the entry not wholly in view. The user's own scrolling (wheel, touch) ends the check;
 * a newer reveal replaces it.
 */
export function useReveal(container: HTMLElement, find: (id: string) => Element | null, scrollTo: (id: string) => void): (id: string) => void {
  const latest = useRef({ find, scrollTo });
  useLayoutEffect(() => {
    latest.current = { find, scrollTo };
  });
  const pending = useRef<Pending | null>(null);

  const stop = useCallback(() => {
    if (pending.current) cancelAnimationFrame(pending.current.frame);
    pending.current = null;
  }, []);

  const check = useCallback(() => {
    const state = pending.current;
    if (!state) return;
    const top = container.scrollTop;
    const resting = top === state.lastTop;
    state.lastTop = top;
    const element = latest.current.find(state.id);
    if (resting && element && inView(element, container)) {
      state.settled += 1;
      if (state.settled >= SETTLED_FRAMES) {
        pending.current = null;
        return;
      }
    } else {
      state.settled = 0;
      if (resting) {
        state.corrections += 1;
        latest.current.scrollTo(state.id);
        // The next frame compares against the corrected position.
        state.lastTop = Number.NaN;
      }
    }
    state.framesLeft -= 1;
    if (state.framesLeft <= 0 || state.corrections > CORRECTIONS) pending.current = null;
    else state.frame = requestAnimationFrame(check);
  }, [container]);

  useEffect(() => {
    container.addEventListener('wheel', stop, { passive: true });
    container.addEventListener('touchmove', stop, { passive: true });
    return () => {
      container.removeEventListener('wheel', stop);
      container.removeEventListener('touchmove', stop);
      stop();
    };
  }, [container, stop]);

  return useCallback(
    (id: string) => {
      if (pending.current?.id === id) return;
      stop();
      const element = latest.current.find(id);
      if (element && inView(element, container)) return;
      latest.current.scrollTo(id);
      pending.current = { id, framesLeft: REVEAL_FRAMES, lastTop: Number.NaN, settled: 0, corrections: 0, frame: 0 };
      pending.current.frame = requestAnimationFrame(check);
    },
    [check, container, stop],
  );
}
