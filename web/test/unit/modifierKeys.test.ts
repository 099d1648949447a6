import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { answerModifierKeys } from '../../src/modifierKeys';

// Whether a key press, sent to a field in the page, reaches the page's own handlers with its
// default action cancelled.
function pressCancelled(key: string, init: KeyboardEventInit = {}): boolean {
  const field = document.querySelector('input')!;
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  let seen = false;
  document.addEventListener('keydown', () => (seen = true), { once: true });
  field.dispatchEvent(event);
  expect(seen).toBe(true);
  return event.defaultPrevented;
}

describe('modifier keys', () => {
  let stop: () => void;
  beforeEach(() => {
    document.body.innerHTML = '<input type="text">';
    stop = answerModifierKeys(window);
  });
  afterEach(() => stop());

  test.each(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'Super', 'Hyper', 'OS'])('%s alone is answered as handled', (key) => {
    expect(pressCancelled(key)).toBe(true);
  });

  test.each([
    ['a letter', 'a', {}],
    ['a letter with Shift held', 'A', { shiftKey: true }],
    ['Control+A', 'a', { ctrlKey: true }],
    ['the space bar', ' ', {}],
    ['Escape', 'Escape', {}],
    ['a function key', 'F2', {}],
    ['Caps Lock', 'CapsLock', {}],
  ])('%s keeps its default', (_name, key, init) => {
    expect(pressCancelled(key, init)).toBe(false);
  });

  test('stops when asked', () => {
    stop();
    expect(pressCancelled('Shift')).toBe(false);
  });
});
