// Browser tests of selection, keys and actions on the built page.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import {
  calls,
  clearCalls,
  entryId,
  holdsFor,
  imageEntry,
  listTexts,
  names,
  pauseClock,
  release,
  screenshot,
  textEntry,
  waitForCalls,
} from './harness';
import { useBrowser } from './setup';

const open = useBrowser();

const history = () => [
  textEntry(1, 'alpha one'),
  textEntry(2, 'bravo two'),
  imageEntry(3, 800, 600),
  textEntry(4, 'charlie three'),
  textEntry(5, 'delta four'),
  textEntry(6, 'echo five'),
  textEntry(7, 'alpha six'),
];

const items = (p: Page) => p.locator('.history-item');
const body = (p: Page, index: number) => items(p).nth(index).locator('.item-content');

async function selectedIndexes(p: Page): Promise<number[]> {
  return items(p).evaluateAll((els) => els.flatMap((el, i) => (el.classList.contains('is-selected') ? [i] : [])));
}
async function activeIndex(p: Page): Promise<number> {
  return items(p).evaluateAll((els) => els.findIndex((el) => el.classList.contains('is-active')));
}
async function toolbarText(p: Page): Promise<string | null> {
  const bar = p.locator('.selection-toolbar');
  return (await bar.count()) ? (await bar.locator('span').first().innerText()).trim() : null;
}
const focusedLabel = (p: Page) => p.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.className);
const search = (p: Page) => p.getByLabel('Search clipboard history');
const stageCalls = async (p: Page) => (await calls(p, (c) => c.cmd === 'stage_selection')).map((c) => c.args.ids);

describe('selection with keys and mouse', () => {
  test('Shift+ArrowDown right after opening selects the first two; ranges; ArrowDown empties', async () => {
    const p = await open({ history: history() });
    await p.keyboard.press('Shift+ArrowDown');
    expect(await selectedIndexes(p)).toEqual([0, 1]);
    expect(await activeIndex(p)).toBe(1);
    await p.keyboard.press('Shift+ArrowDown');
    await p.keyboard.press('Shift+ArrowDown');
    expect(await selectedIndexes(p)).toEqual([0, 1, 2, 3]);
    expect(await toolbarText(p)).toMatch(/^4 selected/);
    await p.keyboard.press('ArrowDown');
    expect(await selectedIndexes(p)).toEqual([]);
    expect(await activeIndex(p)).toBe(4);
    await p.keyboard.press('Shift+End');
    expect(await selectedIndexes(p)).toEqual([4, 5, 6]);
    await p.keyboard.press('Home');
    expect(await selectedIndexes(p)).toEqual([]);
    expect(await activeIndex(p)).toBe(0);
    await p.keyboard.press('ArrowUp');
    expect(await activeIndex(p)).toBe(0);
    await screenshot(p, 'keyboard-cursor');
  });

  test('Shift+click selects only the clicked entry first, later Shift+clicks measure from it', async () => {
    const p = await open({ history: history() });
    await body(p, 2).click({ modifiers: ['Shift'] });
    expect(await selectedIndexes(p)).toEqual([2]);
    await body(p, 5).click({ modifiers: ['Shift'] });
    expect(await selectedIndexes(p)).toEqual([2, 3, 4, 5]);
    await body(p, 0).click({ modifiers: ['Shift', 'Control'] });
    expect(await selectedIndexes(p)).toEqual([0, 1, 2]);
    expect(await names(p, (c) => c.cmd === 'paste_entries')).toEqual([]);
  });

  test('Ctrl+click toggles; a plain click clears the selection and pastes only that entry', async () => {
    const p = await open({ history: history() });
    await body(p, 0).click({ modifiers: ['Control'] });
    await body(p, 1).click({ modifiers: ['Control'] });
    await body(p, 3).click({ modifiers: ['Control'] });
    await body(p, 1).click({ modifiers: ['Control'] });
    expect(await selectedIndexes(p)).toEqual([0, 3]);
    // the item and its body announce the selection
    const states = await items(p).evaluateAll((els) =>
      els.map((el) => {
        const inner = el.querySelector('.item-content')!;
        return [el.getAttribute('aria-selected'), inner.getAttribute('aria-pressed'), inner.getAttribute('aria-selected')].join();
      }),
    );
    expect(states).toEqual(['true,true,true', 'false,false,false', 'false,false,false', 'true,true,true', 'false,false,false', 'false,false,false', 'false,false,false']);
    await p.waitForFunction(() => document.querySelector('.selection-toolbar span')?.textContent?.includes('Ctrl+V anywhere'));
    await clearCalls(p);
    await body(p, 4).click();
    await p.waitForFunction(() => (window as any).__fake.calls.some((c: any) => c.cmd === 'paste_entries'));
    expect(await selectedIndexes(p)).toEqual([]);
    expect(await calls(p)).toEqual([{ cmd: 'paste_entries', args: { ids: [entryId(5)] } }]);
  });

  test('Ctrl+A under a query selects only the matching entries', async () => {
    const p = await open({ history: history() });
    await search(p).fill('alpha');
    await p.waitForFunction(() => document.querySelectorAll('.history-item').length === 2);
    await p.locator('main').focus();
    await p.keyboard.press('Control+a');
    expect(await selectedIndexes(p)).toEqual([0, 1]);
    expect(await activeIndex(p)).toBe(0);
    expect(await toolbarText(p)).toMatch(/^2 selected/);
    await p.waitForFunction(() => (window as any).__fake.calls.some((c: any) => c.cmd === 'stage_selection'));
    expect(await stageCalls(p)).toEqual([[entryId(1), entryId(7)]]);
    // Ctrl+A in the search box selects its text instead
    await search(p).focus();
    await p.keyboard.press('Control+a');
    expect(await p.evaluate(() => (document.activeElement as HTMLInputElement).selectionEnd)).toBe(5);
  });

  test('the Escape cascade: selection, query, filter, then the window', async () => {
    const p = await open({ history: history() });
    await p.keyboard.press('Alt+2');
    await p.waitForFunction(() => document.querySelectorAll('.history-item').length === 6);
    await search(p).fill('a');
    await p.waitForFunction(() => document.querySelectorAll('.history-item').length === 5);
    await body(p, 0).click({ modifiers: ['Control'] });
    await body(p, 1).click({ modifiers: ['Control'] });
    await clearCalls(p);
    await p.keyboard.press('Escape');
    expect(await selectedIndexes(p)).toEqual([]);
    expect(await search(p).inputValue()).toBe('a');
    await p.keyboard.press('Escape');
    expect(await search(p).inputValue()).toBe('');
    await p.waitForFunction(() => document.querySelectorAll('.history-item').length === 6);
    await p.keyboard.press('Escape');
    await p.waitForFunction(() => document.querySelectorAll('.history-item').length === 7);
    expect(await names(p, (c) => c.cmd === 'hide_window')).toEqual([]);
    await p.keyboard.press('Escape');
    await waitForCalls(p, 'hide_window');
    expect(await names(p)).toEqual(['hide_window']);
  });

  test('Alt+1 works on the physical key whatever character the layout gives', async () => {
    const p = await open({ history: history() });
    // a layout on which Alt+1 produces another character: key "¡", code Digit1
    await p.locator('main').dispatchEvent('keydown', { key: '¡', code: 'Digit1', altKey: true, bubbles: true });
    await p.waitForFunction(() => document.querySelectorAll('.history-item').length === 1);
    expect(await listTexts(p)).toEqual(['Image, 800 by 600']);
    await p.keyboard.press('Alt+2');
    await p.waitForFunction(() => document.querySelectorAll('.history-item').length === 6);
  });
});

describe('typing and the lock-out', () => {
  test('typing on the list goes to the search box; after a paste keys are swallowed for 800 ms', async () => {
    const p = await open({ history: history(), clock: true });
    await body(p, 1).focus();
    await p.keyboard.press('a');
    expect(await search(p).inputValue()).toBe('a');
    expect(await focusedLabel(p)).toBe('Search clipboard history');
    await p.keyboard.press('Shift+L');
    expect(await search(p).inputValue()).toBe('aL');
    // the filtered list (the two "alpha" entries) is in place before Enter
    await p.waitForFunction(() => document.querySelectorAll('.history-item').length === 2);
    await clearCalls(p);
    // the page's clock stands still: the lock-out lasts exactly as long as the test moves it on
    await pauseClock(p);
    await p.keyboard.press('Enter');
    await p.keyboard.type('xyz');
    await search(p).focus();
    await p.keyboard.type('q');
    expect(await names(p)).toEqual(['paste_entries']);
    expect(await calls(p)).toEqual([{ cmd: 'paste_entries', args: { ids: [entryId(1)] } }]);
    expect(await search(p).inputValue()).toBe('aL');
    await p.clock.runFor(799);
    await p.keyboard.type('p');
    expect(await search(p).inputValue()).toBe('aL');
    await p.clock.runFor(1);
    await p.keyboard.type('p');
    expect(await search(p).inputValue()).toBe('aLp');
  });

  test('Space and Backspace: text editing in the search box, selection and delete on the list', async () => {
    const p = await open({ history: history() });
    await search(p).focus();
    await p.keyboard.type('al');
    await p.keyboard.press('Space');
    expect(await search(p).inputValue()).toBe('al ');
    await p.keyboard.press('Backspace');
    await p.keyboard.press('Backspace');
    expect(await search(p).inputValue()).toBe('a');
    expect(await names(p, (c) => c.cmd === 'delete_history')).toEqual([]);
    await search(p).fill('');
    await p.keyboard.press('ArrowDown');
    await p.locator('main').focus();
    await p.keyboard.press('Space');
    expect(await selectedIndexes(p)).toEqual([1]);
    await p.keyboard.press('Space');
    expect(await selectedIndexes(p)).toEqual([]);
    await p.keyboard.press('Space');
    await p.keyboard.press('Backspace');
    await p.waitForFunction(() => (window as any).__fake.calls.some((c: any) => c.cmd === 'delete_history'));
    expect(await calls(p, (c) => c.cmd === 'delete_history')).toEqual([{ cmd: 'delete_history', args: { ids: [entryId(2)] } }]);
    await p.waitForFunction(() => !document.querySelector('.selection-toolbar'));
  });

  test('Space on a focused button presses it', async () => {
    const p = await open({ history: history() });
    await p.getByRole('button', { name: 'Open settings' }).focus();
    await p.keyboard.press('Space');
    await p.getByText('Settings', { exact: true }).waitFor();
  });
});

describe('actions', () => {
  test('Enter with a text and an image selected does nothing; no staging for the mixed selection', async () => {
    const p = await open({ history: history() });
    await body(p, 1).click({ modifiers: ['Control'] });
    await p.waitForFunction(() => document.querySelector('.selection-toolbar span')?.textContent?.includes('Ctrl+V anywhere'));
    await body(p, 2).click({ modifiers: ['Control'] });
    expect(await toolbarText(p)).toBe('2 selected');
    await p.keyboard.press('Enter');
    await p.keyboard.press('Control+Enter');
    await p.locator('.selection-toolbar').getByRole('button', { name: 'Paste' }).click();
    // one selected image is staged and pasted alone
    await body(p, 1).click({ modifiers: ['Control'] });
    await p.waitForFunction(() => document.querySelector('.selection-toolbar span')?.textContent?.includes('Ctrl+V anywhere'));
    // the mixed selection was neither staged nor pasted: its keys came before this staging
    expect(await stageCalls(p)).toEqual([[entryId(2)], [entryId(3)]]);
    expect(await names(p, (c) => c.cmd === 'paste_entries')).toEqual([]);
    await p.keyboard.press('Enter');
    await waitForCalls(p, 'paste_entries');
    expect(await stageCalls(p)).toEqual([[entryId(2)], [entryId(3)]]);
    expect(await calls(p, (c) => c.cmd === 'paste_entries')).toEqual([{ cmd: 'paste_entries', args: { ids: [entryId(3)] } }]);
  });

  test('Ctrl+Enter pastes the selection in visible order; with nothing selected nothing', async () => {
    const p = await open({ history: history() });
    await p.keyboard.press('Control+Enter');
    await body(p, 4).click({ modifiers: ['Control'] });
    await body(p, 0).click({ modifiers: ['Control'] });
    await p.keyboard.press('Control+Enter');
    await waitForCalls(p, 'paste_entries');
    // one call: the first Ctrl+Enter, with nothing selected, sent none
    expect(await calls(p, (c) => c.cmd === 'paste_entries')).toEqual([
      { cmd: 'paste_entries', args: { ids: [entryId(1), entryId(5)] } },
    ]);
  });

  test('staging calls and the indicator: Copying…, then Ctrl+V anywhere; only the newest decision shows', async () => {
    const p = await open({ history: history(), script: { stage_selection: { hold: true } } });
    await body(p, 0).click({ modifiers: ['Control'] });
    expect(await toolbarText(p)).toBe('1 selected · Copying…');
    await screenshot(p, 'staging-copying');
    await release(p, 'stage_selection');
    await p.waitForFunction(() => document.querySelector('.selection-toolbar span')?.textContent === '1 selected · Ctrl+V anywhere');
    await screenshot(p, 'staging-staged');

    // A, then quickly A and B: two calls in order, the indicator reports only the second
    await body(p, 3).click({ modifiers: ['Control'] });
    await body(p, 4).click({ modifiers: ['Control'] });
    expect(await toolbarText(p)).toBe('3 selected · Copying…');
    await release(p, 'stage_selection');
    // the second decision's call starts once the first one has settled; the first one's end
    // leaves the indicator alone
    await waitForCalls(p, 'stage_selection', 3);
    await holdsFor('the indicator shows Copying…', async () => (await toolbarText(p)) === '3 selected · Copying…');
    await release(p, 'stage_selection');
    await p.waitForFunction(() => document.querySelector('.selection-toolbar span')?.textContent === '3 selected · Ctrl+V anywhere');
    expect(await stageCalls(p)).toEqual([[entryId(1)], [entryId(1), entryId(4)], [entryId(1), entryId(4), entryId(5)]]);

    // a mixed selection with an image before the pending call ends: the indicator stays off
    await body(p, 5).click({ modifiers: ['Control'] });
    await waitForCalls(p, 'stage_selection', 4);
    await body(p, 2).click({ modifiers: ['Control'] });
    expect(await toolbarText(p)).toBe('5 selected');
    await release(p, 'stage_selection');
    await holdsFor('the indicator stays off', async () => (await toolbarText(p)) === '5 selected');
    expect((await stageCalls(p)).length).toBe(4);
  });

  test('a failed staging call shows its text; staging off sends nothing', async () => {
    const p = await open({ history: history(), script: { stage_selection: { reject: { code: 'clipboard_error', message: 'Could not write to the clipboard' } } } });
    await body(p, 0).click({ modifiers: ['Control'] });
    await p.getByRole('alert').waitFor();
    expect(await p.getByRole('alert').innerText()).toBe('Could not write to the clipboard');
    expect(await toolbarText(p)).toBe('1 selected');

    // the shortcut bar, shown until the settings arrive, shows when they have been applied
    const q = await open({ history: history(), settings: { stageSelection: false, showShortcutBar: false } });
    await q.waitForFunction(() => document.querySelector('.statusbar') && !document.querySelector('.statusbar kbd'));
    await body(q, 0).click({ modifiers: ['Control'] });
    await holdsFor('nothing is staged', async () => (await stageCalls(q)).length === 0);
    expect(await toolbarText(q)).toBe('1 selected');
  });

  test('two quick Delete presses start one delete', async () => {
    const p = await open({ history: history(), script: { delete_history: { hold: true } } });
    await p.keyboard.press('ArrowDown');
    await p.keyboard.press('Delete');
    await p.keyboard.press('Delete');
    await waitForCalls(p, 'delete_history');
    expect(await calls(p, (c) => c.cmd === 'delete_history')).toEqual([{ cmd: 'delete_history', args: { ids: [entryId(2)] } }]);
    await p.locator('main[aria-busy=true]').waitFor();
    // Enter while the action runs is refused
    await p.keyboard.press('Enter');
    await release(p, 'delete_history');
    await p.locator('main[aria-busy=true]').waitFor({ state: 'detached' });
    expect(await names(p, (c) => c.cmd === 'paste_entries' || c.cmd === 'delete_history')).toEqual(['delete_history']);
  });

  test('two Delete key presses in the same task, before any render, start one delete', async () => {
    const p = await open({ history: history() });
    await p.evaluate(() => {
      const main = document.querySelector('main')!;
      for (let i = 0; i < 2; i++) main.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true, cancelable: true }));
    });
    await waitForCalls(p, 'delete_history');
    expect(await calls(p, (c) => c.cmd === 'delete_history')).toEqual([{ cmd: 'delete_history', args: { ids: [entryId(1)] } }]);
  });

  test('a failed delete shows the message and keeps the selection; the next action clears it', async () => {
    const p = await open({ history: history(), script: { delete_history: [{ reject: 'Command delete_history not found' }, {}] } });
    await body(p, 0).click({ modifiers: ['Control'] });
    await body(p, 1).click({ modifiers: ['Control'] });
    await p.locator('.selection-toolbar').getByRole('button', { name: 'Delete' }).click();
    await p.getByRole('alert').waitFor();
    expect(await p.getByRole('alert').innerText()).toBe('Command delete_history not found');
    expect(await selectedIndexes(p)).toEqual([0, 1]);
    await p.locator('.selection-toolbar').getByRole('button', { name: 'Delete' }).click();
    await p.waitForFunction(() => !document.querySelector('[role=alert]'));
    expect(await calls(p, (c) => c.cmd === 'delete_history')).toEqual([
      { cmd: 'delete_history', args: { ids: [entryId(1), entryId(2)] } },
      { cmd: 'delete_history', args: { ids: [entryId(1), entryId(2)] } },
    ]);
  });

  test('a paste that fails shows the error text; a rejection without a message shows "Try again."', async () => {
    const p = await open({
      history: history(),
      script: { paste_entries: [{ reject: { code: 'paste_error', message: 'Allow Quillmarch to paste' } }, { reject: { code: 'x' } }] },
    });
    await body(p, 0).click();
    await p.getByRole('alert').waitFor();
    expect(await p.getByRole('alert').innerText()).toBe('Allow Quillmarch to paste');
    await body(p, 1).click();
    await p.getByText('Try again.').waitFor();
    expect(await p.getByRole('alert').getByRole('button').count()).toBe(0);
  });

  test('Ctrl+P pins the cursor entry, also from the search box; the clear-selection button', async () => {
    const p = await open({ history: history() });
    await search(p).focus();
    await p.keyboard.press('Control+p');
    await p.waitForFunction(() => (window as any).__fake.calls.some((c: any) => c.cmd === 'set_pinned'));
    expect(await calls(p, (c) => c.cmd === 'set_pinned')).toEqual([{ cmd: 'set_pinned', args: { id: entryId(1), pinned: true } }]);
    await body(p, 2).click({ modifiers: ['Control'] });
    await p.getByRole('button', { name: 'Clear selection' }).click();
    expect(await toolbarText(p)).toBeNull();
  });
});

describe('the focus after pointer actions', () => {
  const focusOnView = (p: Page) => p.waitForFunction(() => document.activeElement?.matches('main.workspace'));

  test('a menu item or a toolbar button clicked with the pointer leaves the focus on the view, also while its action runs', async () => {
    const p = await open({ history: history(), script: { delete_history: { hold: true } } });
    const menuOf = (index: number) => items(p).nth(index).getByRole('button', { name: 'More actions' });
    // The chosen item goes with its menu.
    for (const [index, item, key, cursor] of [
      [1, 'Pin', 'End', 6],
      [6, 'Delete', 'Home', 0],
    ] as const) {
      await menuOf(index).click();
      await items(p).nth(index).getByRole('menuitem', { name: item }).click();
      await focusOnView(p);
      if (item === 'Delete') await release(p, 'delete_history');
      await p.keyboard.press(key);
      expect(await activeIndex(p)).toBe(cursor);
    }
    // The toolbar's Delete is disabled while it runs, then goes with the selection.
    await body(p, 0).click({ modifiers: ['Control'] });
    await body(p, 1).click({ modifiers: ['Control'] });
    await p.locator('.selection-toolbar').getByRole('button', { name: 'Delete' }).click();
    await p.locator('main[aria-busy=true]').waitFor();
    await focusOnView(p);
    await release(p, 'delete_history');
    await p.locator('.selection-toolbar').waitFor({ state: 'detached' });
    await p.keyboard.press('ArrowDown');
    expect(await activeIndex(p)).toBe(2);
    // Escape in an open menu still returns the focus to its button.
    await menuOf(2).click();
    await items(p).nth(2).getByRole('menuitem', { name: 'Pin' }).focus();
    await p.keyboard.press('Escape');
    expect(await focusedLabel(p)).toBe('More actions');
  });
});

