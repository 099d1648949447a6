// Each opening of the window shows the list from the top with the cursor on the first entry.
import { useEffect, useLayoutEffect, useRef } from 'react';

/**
 * After a render with a new launch count (also the first render), resets the cursor and scrolls
 * the list to the top; separately, gives the view the focus once per launch count so that typed
 * keys reach its key handling.
 *
 * The focus is given once the window has it: no key reaches the page before, and a focus moved in
 * a window without it leaves the web view's focus look on the element that had it, through its
 * ancestors (the search box kept its accent after the window was shown again).
 */
export function useLaunchReset(launchCount: number, resetCursor: () => void, scrollToTop: () => void, takeFocus: () => void): void {
  const handled = useRef<number | null>(null);
  useEffect(() => {
    if (handled.current !== launchCount) {
      handled.current = launchCount;
      resetCursor();
      scrollToTop();
    }
  });

  const latestTakeFocus = useRef(takeFocus);
  useLayoutEffect(() => {
    latestTakeFocus.current = takeFocus;
  });
  useEffect(() => {
    if (document.hasFocus()) {
      latestTakeFocus.current();
      return;
    }
    // Unless the user has put the focus somewhere meanwhile (a click that brought the window up).
    const focused = document.activeElement;
    const onWindowFocus = () => {
      if (document.activeElement === focused) latestTakeFocus.current();
    };
    window.addEventListener('focus', onWindowFocus, { once: true });
    return () => window.removeEventListener('focus', onWindowFocus);
  }, [launchCount]);
}
