// Browser tests of the history view and the data layer on the built page.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import {
  calls,
  clearCalls,
  emit,
  entryId,
  imageEntry,
  listTexts,
  names,
  pauseClock,
  release,
  screenshot,
  setScript,
  textEntry,
  waitForCalls,
} from './harness';
import { useBrowser } from './setup';

const open = useBrowser();

const HOUR = 3_600_000;
const basic = () => [
  textEntry(1, 'Pinned note', { pinned: true, createdAt: Date.now() - 3 * HOUR }),
  textEntry(2, 'café noir', { lastUsedAt: Date.now() - 5 * 60_000 }),
  imageEntry(3, 800, 600),
  textEntry(4, 'Noir Café Bar'),
  textEntry(5, 'cafe'),
];

describe('list', () => {
  test('renders in display order with meta lines and the status bar', async () => {
    const p = await open({ history: basic() });
    expect(await listTexts(p)).toEqual(['Pinned note', 'café noir', 'Image, 800 by 600', 'Noir Café Bar', 'cafe']);
    const metas = await p.locator('.item-meta').allInnerTexts();
    expect(metas[0].replace(/\s+/g, ' ')).toBe('3h ago 11 characters Pinned');
    expect(metas[1].replace(/\s+/g, ' ')).toBe('5m ago 9 characters');
    expect(metas[2].replace(/\s+/g, ' ')).toBe('3m ago 800 × 600');
    expect(await p.locator('.statusbar > span').first().innerText()).toBe('5 entries');
    expect(await p.locator('.statusbar').innerText()).toContain('Ctrl+Click select');
    expect(await p.locator('.statusbar kbd').allInnerTexts()).toEqual(['Shift+Click', '↵', 'Esc']);
    const img = p.locator('img.thumbnail');
    expect(await img.getAttribute('src')).toBe('asset://localhost/' + encodeURIComponent('/data/history.images/3-thumb.png'));
    expect(await img.getAttribute('alt')).toBe('800 × 600 clipboard image');
    expect(await img.getAttribute('loading')).toBe('lazy');
    // the cursor starts on the first entry and the view has the focus
    expect(await p.locator('.history-item.is-active .item-content').getAttribute('id')).toBe(`entry-${entryId(1)}`);
    expect(await p.evaluate(() => document.activeElement?.className)).toBe('workspace');
    expect(await p.locator('input[aria-label="Search clipboard history"]').getAttribute('aria-activedescendant')).toBe(`entry-${entryId(1)}`);
    const first = await names(p);
    expect(first.filter((n) => n === 'list_history')).toHaveLength(1);
    expect(first).toContain('get_settings');
    expect(first).toContain('get_capture_status');
    await screenshot(p, 'history-460');
  });

  test('the shortcut bar follows the preference', async () => {
    const p = await open({ history: basic(), settings: { showShortcutBar: false } });
    await p.waitForFunction(() => !document.querySelector('.statusbar kbd'));
    expect(await p.locator('.statusbar').innerText()).toBe('5 entries');
  });

  test('loading, then the empty history', async () => {
    const p = await open({ script: { list_history: { hold: true } } });
    await p.getByRole('status').waitFor();
    expect(await p.locator('.empty-state').innerText()).toBe('Loading clipboard history…');
    expect(await p.locator('main').getAttribute('aria-busy')).toBe('true');
    await release(p, 'list_history', { value: [] });
    await p.getByText('Your clipboard starts here').waitFor();
    expect(await p.locator('.empty-state').innerText()).toContain('Copy text or an image to keep it nearby.');
    expect(await p.locator('.statusbar > span').first().innerText()).toBe('0 entries');
  });

  test('4 columns at 748 px, one at 360 px; long texts never scroll sideways', async () => {
    const history = [textEntry(1, 'w'.repeat(5000)), textEntry(2, 'line\n'.repeat(40)), imageEntry(3, 4000, 100), textEntry(4, 'short'), textEntry(5, 'five')];
    const columns = (p: Page) =>
      p.locator('.history-list').evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);
    const p = await open({ history, width: 748 });
    expect(await columns(p)).toBe(4);
    await screenshot(p, 'grid-748');
    await p.setViewportSize({ width: 747, height: 520 });
    expect(await columns(p)).toBe(1);
    await p.setViewportSize({ width: 360, height: 520 });
    expect(await columns(p)).toBe(1);
    expect(await p.locator('.workspace').evaluate((el) => getComputedStyle(el).paddingLeft)).toBe('10px');
    const sideways = await p.evaluate(() => {
      const scroll = document.querySelector('.history-scroll')!;
      return [scroll.scrollWidth - scroll.clientWidth, document.documentElement.scrollWidth - document.documentElement.clientWidth];
    });
    expect(sideways).toEqual([0, 0]);
    const lines = await p.locator('.text-preview').nth(1).evaluate((el) => Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)));
    expect(lines).toBe(4);
    await screenshot(p, 'narrow-360');
  });
});

describe('search', () => {
  test('terms, accents, images and the empty states', async () => {
    const p = await open({ history: basic() });
    const box = p.getByLabel('Search clipboard history');
    await box.fill('  Cafe   Noir ');
    await p.waitForFunction(() => document.querySelectorAll('.history-item').length === 2);
    expect(await listTexts(p)).toEqual(['café noir', 'Noir Café Bar']);
    expect(await p.locator('.statusbar > span').first().innerText()).toBe('2 entries');
    await box.fill('800×600');
    await p.waitForFunction(() => document.querySelectorAll('.history-item').length === 1);
    expect(await listTexts(p)).toEqual(['Image, 800 by 600']);
    await box.fill('zzz');
    await p.getByText('No matching entries').waitFor();
    expect(await p.locator('.empty-state').innerText()).toContain('Try another word or turn the filter off.');
    expect(await p.locator('.statusbar > span').first().innerText()).toBe('0 entries');
    await p.getByRole('button', { name: 'Clear search' }).click();
    await p.waitForFunction(() => document.querySelectorAll('.history-item').length === 5);
    expect(await box.inputValue()).toBe('');
    expect(await p.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Search clipboard history');
    expect(await p.getByRole('button', { name: 'Clear search' }).count()).toBe(0);
  });

  test('the box shows its accent while the focus is in it, on its clear button too', async () => {
    const p = await open({ history: basic() });
    const bar = p.locator('.searchbar');
    const border = () => bar.evaluate((el) => getComputedStyle(el).borderTopColor);
    expect(await border()).toBe('rgb(58, 62, 69)');
    await p.getByLabel('Search clipboard history').fill('cafe');
    expect(await border()).toBe('rgb(173, 201, 255)');
    await p.keyboard.press('Tab');
    expect(await p.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Clear search');
    expect(await border()).toBe('rgb(173, 201, 255)');
    await p.keyboard.press('ArrowDown');
    expect(await p.evaluate(() => document.activeElement?.className)).toBe('workspace');
    expect(await border()).toBe('rgb(58, 62, 69)');
  });

  test('Greek: a capital sigma at the end of the query finds it inside a word', async () => {
    const p = await open({ history: [textEntry(1, 'ΟΣΤΟ κόκαλο'), textEntry(2, 'άλλο'), textEntry(3, 'ο δρόμος')] });
    const box = p.getByLabel('Search clipboard history');
    for (const query of ['ΟΣ', 'οσ']) {
      await box.fill(query);
      await p.locator('.statusbar > span').first().filter({ hasText: '2 entries' }).waitFor();
      expect(await listTexts(p)).toEqual(['ΟΣΤΟ κόκαλο', 'ο δρόμος']);
    }
  });

  test('the image filter with only texts shows "No matching entries"', async () => {
    const p = await open({ history: [textEntry(1, 'one'), textEntry(2, 'two')] });
    await p.keyboard.press('Alt+1');
    await p.getByText('No matching entries').waitFor();
    await p.keyboard.press('Alt+1');
    await p.waitForFunction(() => document.querySelectorAll('.history-item').length === 2);
  });
});

describe('item menu', () => {
  test("the last entry's menu opens upward and stays within the list's visible area", async () => {
    const history = Array.from({ length: 12 }, (_, i) => textEntry(i + 1, `entry ${i + 1}`));
    const p = await open({ history });
    await p.keyboard.press('End');
    const last = p.locator('.history-item').filter({ has: p.locator(`[id="entry-${entryId(12)}"]`) });
    await last.getByRole('button', { name: 'More actions' }).click();
    const menu = last.getByRole('menu');
    await menu.waitFor();
    const placement = await menu.evaluate((el) => {
      const list = el.getBoundingClientRect();
      const area = document.querySelector('.history-scroll')!.getBoundingClientRect();
      return { top: list.top >= area.top, bottom: list.bottom <= area.bottom };
    });
    expect(placement).toEqual({ top: true, bottom: true });
    await screenshot(p, 'menu-last-entry');
    // the first entry's menu still opens downward
    // Home scrolls the list back, and the list draws only the entries in view: name the first entry
    // rather than whichever item is drawn first while it scrolls, and wait for its menu.
    await p.keyboard.press('Home');
    await p.waitForFunction(() => document.querySelector('.history-scroll')!.scrollTop === 0);
    const first = p.locator('.history-item').filter({ has: p.locator(`[id="entry-${entryId(1)}"]`) });
    await first.getByRole('button', { name: 'More actions' }).click();
    await first.getByRole('menu').waitFor();
    const below = await first.evaluate((el) => el.querySelector('.item-menu-list')!.getBoundingClientRect().top > el.querySelector('.item-menu button')!.getBoundingClientRect().bottom);
    expect(below).toBe(true);
  });


  test('Pin, Edit, Delete; outside press and Escape close it', async () => {
    const p = await open({ history: basic() });
    const item = p.locator('.history-item').nth(1);
    const button = item.getByRole('button', { name: 'More actions' });
    expect(await button.getAttribute('aria-haspopup')).toBe('menu');
    await button.click();
    expect(await button.getAttribute('aria-expanded')).toBe('true');
    expect(await item.getByRole('menuitem').allInnerTexts()).toEqual(['Pin', 'Edit', 'Delete']);
    await screenshot(p, 'menu-open');
    // a press inside the menu keeps it open
    await p.locator('.item-menu-list').dispatchEvent('pointerdown');
    expect(await item.getByRole('menu').count()).toBe(1);
    // a press elsewhere closes it, without other effect than the press's own
    await p.locator('.statusbar').click();
    expect(await item.getByRole('menu').count()).toBe(0);
    // Escape closes, returns the focus and goes no further
    await button.click();
    await item.getByRole('menuitem', { name: 'Edit' }).focus();
    await clearCalls(p);
    await p.keyboard.press('Escape');
    expect(await item.getByRole('menu').count()).toBe(0);
    expect(await p.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('More actions');
    expect(await names(p)).toEqual([]);
    // pinned entries offer Unpin; images have no Edit
    await p.locator('.history-item').nth(0).getByRole('button', { name: 'More actions' }).click();
    expect(await p.locator('.history-item').nth(0).getByRole('menuitem').allInnerTexts()).toEqual(['Unpin', 'Edit', 'Delete']);
    await p.locator('.history-item').nth(2).getByRole('button', { name: 'More actions' }).click();
    expect(await p.locator('.history-item').nth(2).getByRole('menuitem').allInnerTexts()).toEqual(['Pin', 'Delete']);
    // Unpin on the pinned entry, Delete removes that one entry whatever the selection
    await p.locator('.history-item').nth(2).getByRole('menuitem', { name: 'Delete' }).click();
    await p.waitForFunction(() => (window as any).__fake.calls.some((c: any) => c.cmd === 'delete_history'));
    const deletes = await calls(p, (c) => c.cmd === 'delete_history');
    expect(deletes).toEqual([{ cmd: 'delete_history', args: { ids: [entryId(3)] } }]);
    await p.waitForFunction(() => (window as any).__fake.calls.filter((c: any) => c.cmd === 'list_history').length >= 1);
    await p.locator('.history-item').nth(0).getByRole('button', { name: 'More actions' }).click();
    await p.locator('.history-item').nth(0).getByRole('menuitem', { name: 'Unpin' }).click();
    await p.waitForFunction(() => (window as any).__fake.calls.some((c: any) => c.cmd === 'set_pinned'));
    expect(await calls(p, (c) => c.cmd === 'set_pinned')).toEqual([{ cmd: 'set_pinned', args: { id: entryId(1), pinned: false } }]);
  });
});

describe('look in the four-column grid', () => {
  test("each card's meta line stays on one line at the card's bottom, also with Pinned", async () => {
    const history = [
      textEntry(1, 'Pinned note', { pinned: true, createdAt: Date.now() - 3 * 3_600_000 }),
      textEntry(2, 'a longer text that takes\nthree lines\nof the card'),
      imageEntry(3, 800, 600),
      textEntry(4, 'x'.repeat(12_345), { pinned: true }),
    ];
    const p = await open({ history, width: 760 });
    const metas = await p.locator('.item-meta').evaluateAll((els) =>
      els.map((el) => {
        const meta = el.getBoundingClientRect();
        const card = el.closest('.history-item')!.getBoundingClientRect();
        return { height: Math.round(meta.height), fromCardBottom: Math.round(card.bottom - meta.bottom) };
      }),
    );
    const lineHeight = metas[2].height;
    expect(lineHeight).toBeLessThan(20);
    for (const meta of metas) expect(meta).toEqual({ height: lineHeight, fromCardBottom: metas[0].fromCardBottom });
    await screenshot(p, 'grid-meta-lines');
  });
});

describe('inline editor', () => {
  test('Escape closes without saving; Save calls edit_text and closes', async () => {
    const p = await open({ history: basic() });
    const item = p.locator('.history-item').nth(1);
    await item.getByRole('button', { name: 'More actions' }).click();
    await item.getByRole('menuitem', { name: 'Edit' }).click();
    const area = p.locator('#edit-text');
    await area.waitFor();
    expect(await p.evaluate(() => document.activeElement?.id)).toBe('edit-text');
    await p.waitForFunction(() => {
      const el = document.getElementById('edit-text') as HTMLTextAreaElement;
      return el.selectionStart === el.value.length;
    });
    expect(await p.locator('.inline-editor .editor-label').innerText()).toBe('Edit');
    await screenshot(p, 'editor');
    await clearCalls(p);
    await p.keyboard.type(' extra');
    await p.keyboard.press('Escape');
    expect(await p.locator('#edit-text').count()).toBe(0);
    expect(await p.evaluate(() => document.activeElement?.className)).toBe('workspace');
    expect(await names(p)).toEqual([]);
    expect(await listTexts(p)).toContain('café noir');

    // F2 opens it on the cursor entry; Shift+Enter inserts a line break; Enter saves
    await p.keyboard.press('ArrowDown');
    await p.keyboard.press('F2');
    await area.waitFor();
    expect(await area.inputValue()).toBe('café noir');
    await p.keyboard.press('Shift+Enter');
    await p.keyboard.type('2');
    await p.locator('.editor-actions').getByRole('button', { name: 'Save' }).click();
    await p.waitForFunction(() => !document.getElementById('edit-text'));
    expect(await calls(p, (c) => c.cmd === 'edit_text')).toEqual([{ cmd: 'edit_text', args: { id: entryId(2), text: 'café noir\n2' } }]);
    expect(await p.evaluate(() => document.activeElement?.className)).toBe('workspace');
  });

  test('a failed save keeps the editor open with the text and shows the message', async () => {
    const p = await open({
      history: basic(),
      script: { edit_text: { reject: { code: 'duplicate', message: 'That text already exists in history' } } },
    });
    await p.keyboard.press('ArrowDown');
    await p.keyboard.press('F2');
    const area = p.locator('#edit-text');
    await area.fill('cafe');
    await p.keyboard.press('Enter');
    await p.getByRole('alert').waitFor();
    expect(await p.getByRole('alert').innerText()).toBe('That text already exists in history');
    expect(await p.getByRole('alert').getByRole('button').count()).toBe(0);
    expect(await area.inputValue()).toBe('cafe');
    // Save is disabled with an empty text
    await area.fill('');
    expect(await p.locator('.editor-actions').getByRole('button', { name: 'Save' }).isDisabled()).toBe(true);
    await p.locator('.editor-actions').getByRole('button', { name: 'Cancel' }).click();
    expect(await area.count()).toBe(0);
  });
});

describe('banner and data layer', () => {
  test('a failed load shows the message with Retry; Retry calls retry_capture then list_history', async () => {
    const p = await open({
      script: { list_history: [{ reject: { code: 'storage_error', message: 'Could not read clipboard history' } }, {}] },
    });
    await p.getByRole('alert').waitFor();
    expect(await p.getByRole('alert').innerText()).toContain('Could not read clipboard history');
    expect(await p.getByText('Your clipboard starts here').count()).toBe(1);
    await screenshot(p, 'banner');
    await setScript(p, 'list_history', { value: basic() });
    await clearCalls(p);
    await p.getByRole('button', { name: 'Retry' }).click();
    await p.locator('.history-item').first().waitFor();
    expect(await p.getByRole('alert').count()).toBe(0);
    expect(await names(p)).toEqual(['retry_capture', 'list_history']);
  });

  test('one malformed entry fails the reload and keeps the previous list', async () => {
    const p = await open({ history: basic() });
    await setScript(p, 'list_history', { value: [textEntry(9, 'new'), imageEntry(10, 0, 5)] });
    await emit(p, 'history-changed');
    await p.getByRole('alert').waitFor();
    expect(await p.getByRole('alert').innerText()).toContain('Clipboard history contains an invalid entry.');
    expect(await listTexts(p)).toHaveLength(5);
  });

  test.each([
    ['a plain text', 'Command list_history not found', 'Command list_history not found'],
    ['an AppError', { code: 'not_found', message: 'History item no longer exists' }, 'History item no longer exists'],
    ['a number', 42, 'Try again.'],
    ['an object without message', { code: 'x' }, 'Try again.'],
  ])('a rejection that is %s', async (_name, reject, expected) => {
    const p = await open({ script: { list_history: { reject } } });
    await p.getByRole('alert').waitFor();
    expect((await p.getByRole('alert').innerText()).replace(/\s*Retry$/, '')).toBe(expected);
  });

  test('localError outranks a load failure and the capture message; Retry clears it', async () => {
    const p = await open({ history: basic(), capture: { state: 'error', message: 'Clipboard unavailable' } });
    await p.getByRole('alert').waitFor();
    expect(await p.getByRole('alert').innerText()).toContain('Clipboard unavailable');
    await emit(p, 'native-error', { code: 'window_error', message: 'Could not activate Quillmarch. Try again.' });
    await p.getByText('Could not activate Quillmarch. Try again.').waitFor();
    await emit(p, 'capture-status', { state: 'running' });
    await clearCalls(p);
    await p.getByRole('button', { name: 'Retry' }).click();
    await p.waitForFunction(() => !document.querySelector('[role=alert]'));
    expect(await names(p)).toEqual(['retry_capture', 'list_history']);
  });

  test('a burst of history-changed events reloads once, 40 ms after the last', async () => {
    const p = await open({ history: basic(), clock: true });
    await clearCalls(p);
    // the page's clock stands still: the events come 10 ms apart in its time however busy the machine
    await pauseClock(p);
    for (let i = 0; i < 5; i++) {
      await emit(p, 'history-changed');
      await p.clock.runFor(10);
    }
    await p.clock.runFor(29);
    expect(await names(p, (c) => c.cmd === 'list_history')).toEqual([]);
    await p.clock.runFor(1);
    await waitForCalls(p, 'list_history');
    await p.clock.runFor(1_000);
    expect(await names(p, (c) => c.cmd === 'list_history')).toHaveLength(1);
    expect(await names(p, (c) => c.cmd === 'get_settings')).toHaveLength(1);
  });
});

describe('new entries and window opening', () => {
  test('a new entry is marked for one render; window-opened resets the cursor and scroll', async () => {
    const history = Array.from({ length: 30 }, (_, i) => textEntry(i + 1, `entry ${i + 1}`));
    const p = await open({ history });
    await setScript(p, 'list_history', { value: [textEntry(100, 'fresh one'), ...history] });
    await emit(p, 'history-changed');
    // the list is virtualised: the status bar, not the mounted items, tells that the reload arrived
    await p.locator('.statusbar > span').first().filter({ hasText: '31 entries' }).waitFor();
    const marked = await p.locator('.history-item.is-new .item-content').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    expect(marked).toEqual(['fresh one']);

    await p.keyboard.press('End');
    await p.getByLabel('Search clipboard history').fill('entry');
    expect(await p.locator('.history-scroll').evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
    await emit(p, 'window-opened');
    await p.waitForFunction(() => document.querySelector('.history-scroll')!.scrollTop === 0);
    expect(await p.locator('.history-item.is-active').innerText()).toContain('entry 1');
    expect(await p.evaluate(() => document.activeElement?.className)).toBe('workspace');
    expect(await p.getByLabel('Search clipboard history').inputValue()).toBe('entry');
  });

  // The web view may hand the page a key that came with the window's focus before it tells the
  // page of that focus: the key is handled right after window-opened, with the window still
  // counted as unfocused.
  async function openedAndPressed(p: Page, key: string): Promise<void> {
    await p.evaluate((pressed) => {
      document.hasFocus = () => false;
      (window as any).__fake.emit('window-opened', null);
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: pressed, bubbles: true, cancelable: true }));
    }, key);
  }

  test('Space handled right after window-opened selects the first entry of the reset view, not a blank in the search box', async () => {
    const p = await open({ history: basic() });
    await p.locator('.item-content').nth(3).click({ modifiers: ['Control'] });
    await p.getByLabel('Search clipboard history').click();
    await openedAndPressed(p, ' ');
    await p.locator('.selection-toolbar').waitFor();
    expect(await p.locator('.history-item.is-selected .item-content').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')))).toEqual([
      'Pinned note',
    ]);
    expect(await p.evaluate(() => document.activeElement?.className)).toBe('workspace');
    expect(await p.getByLabel('Search clipboard history').inputValue()).toBe('');
  });

  test('Escape handled right after window-opened hides the window, also when nothing in the page had the focus', async () => {
    const p = await open({ history: basic() });
    await p.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await clearCalls(p);
    await openedAndPressed(p, 'Escape');
    await waitForCalls(p, 'hide_window');
  });
});

describe('dragging out', () => {
  test('drag data, copy only, and the click that ends a drag does nothing', async () => {
    const p = await open({ history: basic() });
    await p.evaluate(() => {
      (window as any).__drags = [];
      window.addEventListener('dragstart', (event) => {
        const t = event.dataTransfer!;
        (window as any).__drags.push({
          effect: t.effectAllowed,
          plain: t.getData('text/plain'),
          uri: t.getData('text/uri-list'),
          download: t.getData('DownloadURL'),
        });
      });
    });
    await clearCalls(p);
    const items = p.locator('.item-content');
    await items.nth(1).dragTo(p.locator('.statusbar'));
    await items.nth(2).dragTo(items.nth(4));
    await p.waitForFunction(() => (window as any).__drags.length === 2);
    const drags = await p.evaluate(() => (window as any).__drags);
    expect(drags[0]).toEqual({ effect: 'copy', plain: 'café noir', uri: '', download: '' });
    expect(drags[1]).toEqual({
      effect: 'copy',
      plain: 'file:///data/history.images/3.png',
      uri: 'file:///data/history.images/3.png',
      download: 'image/png:clipboard.png:file:///data/history.images/3.png',
    });
    expect(await names(p)).toEqual([]);
  });
});
