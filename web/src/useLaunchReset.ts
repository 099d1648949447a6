// Each opening of the window shows the list from the top with the cursor on the first entry and
// the keyboard on the view.
import { useLayoutEffect, useRef } from 'react';

/**
 * In the commit of a render with a new launch count (also the first render): resets the cursor,
 * scrolls the list to the top and gives the view the focus.
 *
 * All three happen before the page handles anything else: the data layer renders an opening
 * synchronously, so a key that the user types once the window shows acts on the reset view. The
 * focus is given at once, not when the window's focus reaches the page: the web view may hand the
 * page a key that came with the window's focus before it tells the page of that focus, and that
 * key went to whatever element had the focus before the window was hidden (Space typed a blank
 * into the search box, Escape on the body reached nobody).
 */
export function useLaunchReset(launchCount: number, resetCursor: () => void, scrollToTop: () => void, takeFocus: () => void): void {
  const handled = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (handled.current === launchCount) return;
    handled.current = launchCount;
    resetCursor();
    scrollToTop();
    takeFocus();
  });
}
