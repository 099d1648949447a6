// A modifier key pressed on its own is answered as handled, so that the web view does not hand it
// back to the window. The web view does that for every key press the page leaves unhandled: it puts
// the press through the window again and lets the next press that reaches the view go past the
// page. A press put through a hidden window is dropped on the way, and the press that then goes past
// the page is the first one the user types after the window shows again. The shortcut's Super and
// Shift (and the Alt of Alt+F4) reach the page just before the window hides, so they would be
// handed back to a hidden window every time. The shell mends a press handed back to a hidden window
// (HandedBackKeys); answered here, these never take that path at all.

/** The keys that are only ever held with another key or a pointer click. */
const MODIFIERS: ReadonlySet<string> = new Set(['Alt', 'AltGraph', 'Control', 'Hyper', 'Meta', 'OS', 'Shift', 'Super']);

/** Answers every modifier key press in `target` as handled; returns the function that stops it. */
export function answerModifierKeys(target: Window): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (MODIFIERS.has(event.key)) event.preventDefault();
  };
  target.addEventListener('keydown', onKeyDown, true);
  return () => target.removeEventListener('keydown', onKeyDown, true);
}
