// While an action runs or the paste lock-out lasts, no typed text reaches a field of the view.
import { useEffect, type RefObject } from 'react';

export function useInputGuard(root: RefObject<HTMLElement | null>, locked: () => boolean): void {
  useEffect(() => {
    const element = root.current;
    if (!element) return;
    const guard = (event: Event) => {
      if (locked()) event.preventDefault();
    };
    element.addEventListener('beforeinput', guard, true);
    return () => element.removeEventListener('beforeinput', guard, true);
  }, [root, locked]);
}
