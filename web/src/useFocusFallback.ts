// The keyboard stays with the view: when the focused element goes away (a menu that closed, an
// entry that was deleted or moved) or is disabled (a button while its action runs), the web view
// drops the focus onto the document's body, outside the view, and every key press is lost until the
// user clicks into the page. The view's main element takes the focus instead.
import { useEffect, type RefObject } from 'react';

/**
 * No event tells of such a loss (the web view fires no focusout for a removed element, and a
 * disabled one may keep the focus until the next style update), so while an element inside the view
 * holds the focus, every change to the view's elements checks where the focus is.
 */
export function useFocusFallback(mainRef: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const main = mainRef.current;
    if (!main) return;
    let holder: Element | null = null;

    const release = () => {
      holder = null;
      observer.disconnect();
    };
    const check = () => {
      if (!holder) return;
      const active = document.activeElement;
      const fellOut = active === null || active === document.body;
      const disabled = active === holder && holder.matches(':disabled');
      if (!fellOut && !disabled) return;
      release();
      if (main.isConnected) main.focus({ preventScroll: true });
    };
    const observer = new MutationObserver(check);

    const hold = (target: EventTarget | null) => {
      if (target === main || !(target instanceof Element) || !main.contains(target)) {
        release();
        return;
      }
      holder = target;
      observer.observe(main, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] });
    };
    const onFocusIn = (event: FocusEvent) => hold(event.target);
    hold(document.activeElement);
    main.addEventListener('focusin', onFocusIn);
    return () => {
      main.removeEventListener('focusin', onFocusIn);
      release();
    };
  }, [mainRef]);
}
