// Each opening of the window shows the list from the top with the cursor on the first entry.
import { useEffect, useRef } from 'react';

/**
 * After a render with a new launch count (also the first render), resets the cursor and scrolls
 * the list to the top; separately, gives the view the focus once per launch count so that typed
 * keys reach its key handling.
 */
export function useLaunchReset(launchCount: number, resetCursor: () => void, scrollToTop: () => void, takeFocus: () => void): void {
  const handled = useRef<number | null>(null);
  const focused = useRef<number | null>(null);
  useEffect(() => {
    if (handled.current !== launchCount) {
      handled.current = launchCount;
      resetCursor();
      scrollToTop();
    }
    if (focused.current !== launchCount) {
      focused.current = launchCount;
      takeFocus();
    }
  });
}
