// Browser tests of a long history: the list mounts only what is near the view, keys and actions
// still reach every entry, and the cursor stays in view.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { calls, clearCalls, entryId, imageEntry, screenshot, textEntry } from './harness';
import { useBrowser } from './setup';

const open = useBrowser();

/** n entries; with imageEvery, every such entry is an image of varying proportions. */
function longHistory(n: number, imageEvery = 0) {
  return Array.from({ length: n }, (_, i) =>
    imageEvery > 0 && i % imageEvery === imageEvery - 1
      ? imageEntry(i, 200 + ((i * 37) % 1800), 100 + ((i * 53) % 1200))
      : textEntry(i, `Entry ${i}: ${'lorem ipsum '.repeat(1 + (i % 7) * 4)}`),
  );
}

/** Presses the key and waits until the entry is the cursor and lies wholly inside the list's visible area. */
async function pressUntilCursorInView(p: Page, key: string, id: string): Promise<void> {
  await p.keyboard.press(key);
  await p.waitForFunction((target) => {
    const item = document.getElementById(`entry-${target}`)?.closest('.history-item');
    const scroller = document.querySelector('.history-scroll');
    if (!item || !scroller || !item.classList.contains('is-active')) return false;
    const a = item.getBoundingClientRect();
    const b = scroller.getBoundingClientRect();
    return a.height > 0 && a.top >= b.top - 1 && a.bottom <= b.bottom + 1;
  }, id);
}

/** Whether the cursor entry lies wholly inside the list's visible area. */
async function cursorInView(p: Page): Promise<boolean> {
  return p.evaluate(() => {
    const item = document.querySelector('.history-item.is-active');
    const scroller = document.querySelector('.history-scroll')!;
    if (!item) return false;
    const a = item.getBoundingClientRect();
    const b = scroller.getBoundingClientRect();
    return a.top >= b.top - 1 && a.bottom <= b.bottom + 1;
  });
}

// How fast the keys move is the page benchmark's figure (bench/page); here only that the list
// mounts no more than the entries near the view, which is what keeps the moves fast.
const mounted = (p: Page) => p.locator('.history-item').count();

describe('10,000 entries', () => {
  test('End, Home and Shift+End reach the ends with few entries mounted and keep the cursor in view', async () => {
    const history = longHistory(10_000, 5);
    const p = await open({ history });
    await p.locator('.statusbar > span').first().filter({ hasText: '10000 entries' }).waitFor();
    const last = entryId(9_999);

    await pressUntilCursorInView(p, 'End', last);
    expect(await mounted(p)).toBeLessThan(80);
    expect(await p.getByLabel('Search clipboard history').getAttribute('aria-activedescendant')).toBe(`entry-${last}`);
    await screenshot(p, 'long-history-end');

    await pressUntilCursorInView(p, 'Home', entryId(0));
    expect(await mounted(p)).toBeLessThan(80);
    expect(await p.locator('.history-scroll').evaluate((el) => el.scrollTop)).toBeLessThan(5);

    await pressUntilCursorInView(p, 'Shift+End', last);
    expect(await p.locator('.selection-toolbar > span').first().innerText()).toBe('10000 selected');
    expect(await mounted(p)).toBeLessThan(80);
  });

  test('Ctrl+A and Enter paste the whole list in order; ArrowUp from the end walks back in view', async () => {
    const history = longHistory(10_000);
    const p = await open({ history });
    await p.locator('.statusbar > span').first().filter({ hasText: '10000 entries' }).waitFor();
    await pressUntilCursorInView(p, 'End', entryId(9_999));
    for (let i = 0; i < 12; i++) await p.keyboard.press('ArrowUp');
    await p.locator('.history-item.is-active').waitFor();
    expect(await p.locator('.history-item.is-active .item-content').getAttribute('id')).toBe(`entry-${entryId(9_987)}`);
    expect(await cursorInView(p)).toBe(true);

    await p.keyboard.press('Control+A');
    await p.locator('.selection-toolbar').filter({ hasText: '10000 selected' }).waitFor();
    await clearCalls(p);
    await p.keyboard.press('Enter');
    await p.waitForFunction(() => (window as any).__fake.calls.some((c: any) => c.cmd === 'paste_entries'));
    const [paste] = await calls(p, (c) => c.cmd === 'paste_entries');
    expect(paste.args.ids).toEqual(history.map((entry) => entry.id));
  });
});

describe('the four-column grid', () => {
  test('mounts whole rows of four; End reaches the last row; the editor takes a row of its own', async () => {
    const p = await open({ history: longHistory(1_001, 3), width: 760 });
    await p.locator('.statusbar > span').first().filter({ hasText: '1001 entries' }).waitFor();
    const rows = () =>
      p.locator('.history-list > li').evaluateAll((els) => {
        const byTop = new Map<number, string[]>();
        for (const el of els) {
          if (el.getAttribute('role') === 'presentation') continue;
          const top = Math.round(el.getBoundingClientRect().top);
          byTop.set(top, [...(byTop.get(top) ?? []), el.className.split(' ')[0]]);
        }
        return [...byTop.values()];
      });
    const top = await rows();
    expect(top.length).toBeLessThan(15);
    expect(top.every((row) => row.length === 4)).toBe(true);

    await pressUntilCursorInView(p, 'End', entryId(1_000));
    const end = await rows();
    expect(end.slice(0, -1).every((row) => row.length === 4)).toBe(true);
    expect(end[end.length - 1]).toEqual(['history-item']);

    // entry 996, a text at the start of its row: the editor's row, then the next four entries
    for (let i = 0; i < 4; i++) await p.keyboard.press('ArrowUp');
    await p.keyboard.press('F2');
    await p.locator('.inline-editor').waitFor();
    const withEditor = await rows();
    expect(withEditor).toContainEqual(['inline-editor']);
    const editorRow = withEditor.findIndex((row) => row[0] === 'inline-editor');
    expect(withEditor[editorRow - 1]).toHaveLength(4);
    expect(withEditor[editorRow + 1]).toHaveLength(4);
    await screenshot(p, 'grid-editor');
  });
});

describe('focus in a long list', () => {
  test('an entry with the focus stays mounted when scrolled far away, so keys still reach the view', async () => {
    const p = await open({ history: longHistory(2_000) });
    await p.locator('.statusbar > span').first().filter({ hasText: '2000 entries' }).waitFor();
    await p.locator(`[id="entry-${entryId(2)}"]`).focus();
    await p.locator('.history-scroll').evaluate((el) => el.scrollTo({ top: el.scrollHeight / 2 }));
    await p.waitForFunction(() => !document.querySelector('.history-item .item-content[id$="000000000001"]'));
    expect(await p.evaluate(() => document.activeElement?.id)).toBe(`entry-${entryId(2)}`);
    await p.keyboard.press('ArrowDown');
    await p.waitForFunction((id) => document.querySelector('.history-item.is-active .item-content')?.id === `entry-${id}`, entryId(3));
    expect(await cursorInView(p)).toBe(true);
  });
});

describe('thumbnails that load late', () => {
  test('after End on a mixed list the cursor stays in view and the list reaches its end', async () => {
    const history = longHistory(400, 2);
    const p = await open({ history, thumbnailDelayMs: 700 });
    await p.locator('.statusbar > span').first().filter({ hasText: '400 entries' }).waitFor();
    // a thumbnail has its box before its file arrives
    const box = await p.locator('img.thumbnail').first().evaluate((img: HTMLImageElement) => ({ loaded: img.complete && img.naturalWidth > 0, height: img.getBoundingClientRect().height }));
    expect(box.loaded).toBe(false);
    expect(box.height).toBeGreaterThan(10);

    await pressUntilCursorInView(p, 'End', entryId(399));
    // wait until every mounted thumbnail has loaded and the list has been laid out again
    await p.waitForFunction(() => [...document.querySelectorAll<HTMLImageElement>('img.thumbnail')].every((img) => img.complete && img.naturalWidth > 0), null, { timeout: 10_000 });
    await p.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await cursorInView(p)).toBe(true);
    const end = await p.locator('.history-scroll').evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    expect(end).toBeLessThan(4);
    const lastItem = await p.locator('.history-item').last().evaluate((el) => {
      const a = el.getBoundingClientRect();
      const b = document.querySelector('.history-scroll')!.getBoundingClientRect();
      return { bottomGap: b.bottom - a.bottom, label: el.querySelector('.item-content')!.getAttribute('aria-label') };
    });
    expect(lastItem.label).toBe('Image, ' + history[399].width + ' by ' + history[399].height);
    expect(lastItem.bottomGap).toBeGreaterThanOrEqual(-1);
    expect(lastItem.bottomGap).toBeLessThan(12);
    await screenshot(p, 'late-thumbnails-end');
  });
});
