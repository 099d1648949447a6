// Whether the focus is in a part of the view, for its focus look.
import { useEffect, useState, type RefObject } from 'react';

/**
 * True while the element of `ref`, or an element inside it, has the focus in a focused window.
 *
 * Told by the focus and blur events rather than by the style's :focus-within (or :has(:focus)): the
 * web view does not draw such a box anew when the focus leaves it while the window is without the
 * focus, as it does at each opening of the window, and the box kept its accent though the view had
 * the focus. The events come all the same: a blur when the window loses the focus, a focus when it
 * gets it back.
 */
export function useFocusWithin(ref: RefObject<HTMLElement | null>): boolean {
  const [focused, setFocused] = useState(false);
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    setFocused(document.hasFocus() && element.contains(document.activeElement));
    const onFocus = () => setFocused(true);
    const onBlur = () => setFocused(false);
    element.addEventListener('focus', onFocus, true);
    element.addEventListener('blur', onBlur, true);
    return () => {
      element.removeEventListener('focus', onFocus, true);
      element.removeEventListener('blur', onBlur, true);
    };
  }, [ref]);
  return focused;
}
