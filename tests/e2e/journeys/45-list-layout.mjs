// The history list as the program's own web view lays it out and scrolls it: the list after the
// settings view, the cursor kept wholly in view at 10,000 entries, the four-column grid, the
// thumbnails' reserved boxes, the entry menu near the bottom and the rows' heights after the inline
// editor.
import { makePng } from '../lib/png.mjs';
import { copyEach, listLayout, openSettings, resizeWindow, visibleRows, waitCursorInView, waitCursorSettledInView, waitListed, waitTop } from '../lib/page.mjs';
import { seedHistory } from '../lib/seed.mjs';
import { KEYS } from '../lib/webdriver.mjs';
import { seconds, waitFor } from '../lib/wait.mjs';

// Texts of the seeded history (tests/e2e/lib/seed.mjs) start with "Entry N:", the newest (N =
// the count) at the top.
const seeded = (n) => `Entry ${n}:`;

async function waitStatus(driver, text) {
  await driver.waitFind(`//footer[contains(@class,'statusbar')]/span[normalize-space()='${text}']`, { timeout: seconds(30) });
}

// Waits until the list shows the entries `labels` (their first characters), each one wholly in view,
// from the top, with the cursor on the first and no entry marked new.
async function waitShownFromTop(driver, labels, what) {
  let last;
  try {
    await waitFor(`${what}: the list painted from the top`, async () => {
      last = await listLayout(driver);
      const { area, items, scrollTop } = last;
      const shown = items.filter((item) => item.bottom - item.top > 0 && item.top >= area.top - 0.5 && item.bottom <= area.bottom + 0.5);
      return (
        scrollTop === 0 &&
        shown.length >= labels.length &&
        labels.every((label, i) => shown[i].label.startsWith(label)) &&
        shown[0].active &&
        items.every((item) => !item.fresh)
      );
    }, { timeout: seconds(10) });
  } catch (error) {
    throw new Error(`${error.message}; the list: ${JSON.stringify(last)}`);
  }
}

// Waits until the visible rows of the grid hold four entries each (the last row of the list may
// hold fewer) and returns them.
async function waitFourColumns(driver, what) {
  let last;
  try {
    return await waitFor(`${what}: rows of four entries`, async () => {
      last = await listLayout(driver);
      const rows = visibleRows(last);
      const full = rows.slice(0, -1);
      return last.columns === 4 && rows.length >= 2 && full.every((row) => row.length === 4) && rows;
    }, { timeout: seconds(10) });
  } catch (error) {
    throw new Error(`${error.message}; the list: ${JSON.stringify(last)}`);
  }
}

// Starts the program on a seeded history of `count` entries and waits until the list has them.
async function openSeeded(world, count) {
  await seedHistory(world, count);
  const driver = await world.openSession();
  await world.pageReady();
  await waitStatus(driver, `${count} entries`);
  return driver;
}

async function mountedCount(driver) {
  return driver.execute("return document.querySelectorAll('.history-item').length;");
}

// Holds `key` down on the X keyboard (it repeats as a held key does) until the cursor has reached
// the seeded entry `until` or gone past it, then lets it go.
async function holdKeyUntil(world, driver, key, until) {
  await world.desktop.exec('xdotool', ['keydown', key]);
  try {
    await waitFor(`the cursor to reach entry ${until} while ${key} is held`, async () => {
      const label = await driver.execute("return document.querySelector('.history-item.is-active .item-content')?.getAttribute('aria-label') ?? '';");
      const number = Number(label.match(/^Entry (\d+):/)?.[1]);
      return number <= until;
    }, { timeout: seconds(20), interval: 20 });
  } finally {
    await world.desktop.exec('xdotool', ['keyup', key]);
  }
}

// Opens the "More actions" menu of the list item `item` (an XPath) and tells where the menu lies:
// inside the list's visible area or not, above or below its button.
async function openMenuOf(driver, item) {
  await driver.click(`${item}//button[@aria-label='More actions']`);
  await driver.waitFind(`${item}//div[@role='menu']`);
  return driver.execute(`
    const menu = document.querySelector('.item-menu-list');
    const box = menu.getBoundingClientRect();
    const button = menu.parentElement.querySelector('button').getBoundingClientRect();
    const area = document.querySelector('.history-scroll').getBoundingClientRect();
    return { inside: box.top >= area.top - 0.5 && box.bottom <= area.bottom + 0.5, above: box.bottom <= button.top + 0.5, below: box.top >= button.bottom - 0.5 };`);
}

// Records every thumbnail that the list mounts from now on: its box when it is put into the page
// and its box once its file has loaded.
const WATCH_THUMBNAILS = `
  window.__thumbnails = [];
  const record = (img) => {
    const at = img.getBoundingClientRect();
    const entry = { alt: img.alt, loadedAtMount: img.complete && img.naturalWidth > 0, mounted: [at.width, at.height], loaded: null };
    window.__thumbnails.push(entry);
    const loaded = () => {
      const box = img.getBoundingClientRect();
      entry.loaded = [box.width, box.height];
    };
    if (entry.loadedAtMount) loaded();
    else img.addEventListener('load', loaded, { once: true });
  };
  new MutationObserver((changes) => {
    for (const change of changes) {
      for (const node of change.addedNodes) {
        if (node.nodeType !== 1) continue;
        const images = node.matches('img.thumbnail') ? [node] : [...node.querySelectorAll('img.thumbnail')];
        images.forEach(record);
      }
    }
  }).observe(document.body, { childList: true, subtree: true });`;

// The mounted entries whose box is not as tall as their content (its body and its border), in the
// one-column list: none when the list lays its rows out as they are.
async function rowsTallerThanContent(driver) {
  return driver.execute(`
    return [...document.querySelectorAll('.history-item')].flatMap((item) => {
      const row = item.getBoundingClientRect().height;
      const content = item.querySelector('.item-content').getBoundingClientRect().height + 2;
      return Math.abs(row - content) > 0.5 ? [{ label: item.querySelector('.item-content').getAttribute('aria-label').slice(0, 20), row, content }] : [];
    });`);
}

async function waitRowsFitContent(driver, what) {
  let last;
  try {
    await waitFor(`${what}: every row as tall as its content`, async () => (last = await rowsTallerThanContent(driver)).length === 0);
  } catch (error) {
    throw new Error(`${error.message}; rows: ${JSON.stringify(last.slice(0, 4))}`);
  }
}

// The height of each mounted entry, by the first characters of its label.
async function rowHeights(driver) {
  return Object.fromEntries((await listLayout(driver)).items.map((item) => [item.label, item.bottom - item.top]));
}

async function editAndClose(driver, close, text = '') {
  await driver.keys(KEYS.f2);
  await driver.waitFind('textarea#edit-text');
  if (text) await driver.keys(text);
  await driver.keys(close);
  await waitFor('the editor to close', async () => (await driver.find('textarea#edit-text')) === null);
}

export const journeys = [
  {
    name: 'back from Settings, by its button or by Escape, the list shows at once from the top with the cursor on the first entry',
    async run(world) {
      const texts = ['older entry', 'newer entry'];
      for (const scale of ['1', '2']) {
        const driver = await world.openSession({ env: { GDK_SCALE: scale } });
        await world.pageReady();
        if (scale === '1') await copyEach(world, driver, texts);
        await waitListed(driver, ['newer entry', 'older entry']);
        for (const way of ['the Back button', 'Escape']) {
          await openSettings(driver);
          if (way === 'Escape') await driver.keys(KEYS.escape);
          else await driver.click('button[aria-label="Back to history"]');
          await waitShownFromTop(driver, ['newer entry', 'older entry'], `GDK_SCALE=${scale}, back by ${way}`);
        }
      }
    },
  },
  {
    name: 'at 10,000 entries End, Home, Shift+End, a held ArrowDown and a reload keep the cursor wholly in view',
    timeout: 240,
    async run(world) {
      const driver = await openSeeded(world, 10000);
      await waitCursorInView(driver, seeded(10000));
      // Only the rows in and near view are in the page.
      const mounted = await mountedCount(driver);
      if (mounted > 80) throw new Error(`${mounted} entries mounted at the top`);

      await driver.keys(KEYS.end);
      await waitCursorInView(driver, seeded(1));
      // A second End, on the last entry already, keeps it there.
      await driver.keys(KEYS.end);
      await waitCursorInView(driver, seeded(1));
      if ((await mountedCount(driver)) > 80) throw new Error(`${await mountedCount(driver)} entries mounted at the end`);

      await driver.keys(KEYS.home);
      await waitCursorInView(driver, seeded(10000));
      await waitFor('the list at its top', async () => (await listLayout(driver)).scrollTop === 0);

      await driver.keys(KEYS.shift + KEYS.end);
      await driver.waitFind("//div[@role='toolbar']/span[starts-with(normalize-space(), '10000 selected')]");
      await waitCursorInView(driver, seeded(1));
      await driver.keys(KEYS.escape);
      await driver.keys(KEYS.home);
      await waitCursorInView(driver, seeded(10000));

      // ArrowDown held: the key repeats, and the cursor never leaves the view for long.
      await world.desktop.activate(await world.mainWindowId());
      await holdKeyUntil(world, driver, 'Down', 9960);
      await waitCursorSettledInView(driver);

      // A reload moves the cursor: the last entry, deleted, leaves it on the first entry.
      await driver.keys(KEYS.end);
      await waitCursorInView(driver, seeded(1));
      await driver.keys(KEYS.delete);
      await waitStatus(driver, '9999 entries');
      await waitCursorInView(driver, seeded(10000));
    },
  },
  {
    name: 'at 10,000 entries in a window 900 px wide the list has four columns, also back from Settings, and End and Home reach its ends',
    timeout: 240,
    async run(world) {
      const driver = await openSeeded(world, 10000);
      await resizeWindow(world, driver, 900, 520);
      const top = await waitFourColumns(driver, 'resized to 900 px');
      if (!top[0][0].label.startsWith(seeded(10000))) throw new Error(`the first row: ${JSON.stringify(top[0])}`);

      await openSettings(driver);
      await driver.keys(KEYS.escape);
      await waitShownFromTop(driver, [seeded(10000), seeded(9999), seeded(9998), seeded(9997)], 'back from Settings at 900 px');
      await waitFourColumns(driver, 'back from Settings at 900 px');

      await driver.keys(KEYS.end);
      await waitCursorInView(driver, seeded(1));
      const end = await waitFourColumns(driver, 'after End');
      const lastRow = end[end.length - 1].map((item) => item.label.slice(0, item.label.indexOf(':') + 1));
      if (JSON.stringify(lastRow) !== JSON.stringify([seeded(4), seeded(3), seeded(2), seeded(1)])) throw new Error(`the last row: ${JSON.stringify(lastRow)}`);

      await driver.keys(KEYS.home);
      await waitCursorInView(driver, seeded(10000));
      await waitFourColumns(driver, 'after Home');
    },
  },
  {
    name: "thumbnails keep their box while their files load; the last entry's menu opens upward inside the list",
    timeout: 240,
    async run(world) {
      let driver = await world.openSession();
      await world.pageReady();
      // The oldest entries are images of several proportions; texts above them fill more than the view.
      const images = [
        [64, 48],
        [100, 300],
        [300, 100],
        [1200, 600],
      ];
      for (const [width, height] of images) {
        await world.desktop.copy(world.children, makePng(width, height, { seed: width }), { target: 'image/png' });
        await waitTop(driver, `${width} × ${height} clipboard image`);
      }
      await copyEach(world, driver, Array.from({ length: 12 }, (_, i) => `text entry ${i + 1}\nsecond line`));

      // A new page: no thumbnail is in its cache, and the images are below the view.
      driver = await world.openSession();
      await world.pageReady();
      await waitCursorInView(driver, 'text entry 12');
      await driver.execute(WATCH_THUMBNAILS);
      await driver.keys(KEYS.end);
      await waitCursorInView(driver, 'Image, 64 by 48');
      const alts = images.map(([width, height]) => `${width} × ${height} clipboard image`);
      const thumbnails = await waitFor('every image mounted and its thumbnail loaded', async () => {
        const found = await driver.execute('return window.__thumbnails;');
        return alts.every((alt) => found.some((entry) => entry.alt === alt)) && found.every((entry) => entry.loaded) && found;
      });
      if (!thumbnails.some((entry) => !entry.loadedAtMount)) throw new Error(`every thumbnail had loaded when it was mounted: ${JSON.stringify(thumbnails)}`);
      for (const { alt, mounted, loaded } of thumbnails) {
        const [width, height] = alt.split(' ').filter((word) => /^\d+$/.test(word)).map(Number);
        const moved = Math.abs(mounted[0] - loaded[0]) > 0.5 || Math.abs(mounted[1] - loaded[1]) > 0.5;
        const ratio = Math.abs(loaded[0] / loaded[1] - width / height) > 0.05;
        if (moved || ratio || loaded[1] > 80.5) throw new Error(`thumbnail ${alt}: box ${JSON.stringify(mounted)} when mounted, ${JSON.stringify(loaded)} when loaded`);
      }
      await waitCursorInView(driver, 'Image, 64 by 48');

      // The last entry's menu opens upward and stays inside the list's visible area.
      const last = await openMenuOf(driver, "//li[contains(@class,'history-item')][.//div[@aria-label='Image, 64 by 48']]");
      if (!last.inside || !last.above) throw new Error(`the last entry's menu: ${JSON.stringify(last)}`);
      await world.screenshot('menu-last-entry');
      await driver.keys(KEYS.escape);
      await waitFor('the menu to close', async () => (await driver.find("//div[@role='menu']")) === null);

      // The first entry's menu opens downward.
      await driver.keys(KEYS.home);
      await waitCursorInView(driver, 'text entry 12');
      const first = await openMenuOf(driver, "//li[contains(@class,'history-item')][.//div[starts-with(@aria-label,'text entry 12')]]");
      if (!first.inside || !first.below) throw new Error(`the first entry's menu: ${JSON.stringify(first)}`);
    },
  },
  {
    name: 'the grid follows the window: one column at 360 and 747 px, four at 748 px, the editor on a row of its own; a focused entry stays mounted far from the view',
    timeout: 240,
    async run(world) {
      const driver = await openSeeded(world, 2000);
      const columnsAt = async (width) => {
        await resizeWindow(world, driver, width, 520);
        return waitFor(`the grid laid out at ${width} px`, async () => {
          const layout = await listLayout(driver);
          const rows = visibleRows(layout);
          const expected = layout.columns === 4 ? 4 : 1;
          return rows.length >= 2 && rows.slice(0, -1).every((row) => row.length === expected) && layout.columns;
        });
      };
      for (const [width, columns] of [[748, 4], [747, 1], [360, 1]]) {
        const shown = await columnsAt(width);
        if (shown !== columns) throw new Error(`${shown} columns at ${width} px`);
      }
      const narrow = await driver.execute(`
        const scroller = document.querySelector('.history-scroll');
        return {
          padding: getComputedStyle(document.querySelector('.workspace')).paddingLeft,
          sideways: [scroller.scrollWidth - scroller.clientWidth, document.documentElement.scrollWidth - document.documentElement.clientWidth],
        };`);
      if (narrow.padding !== '10px' || narrow.sideways.some((extra) => extra !== 0)) throw new Error(`at 360 px: ${JSON.stringify(narrow)}`);

      // In the grid the editor takes a row of its own, between the entries before and after it.
      await columnsAt(900);
      for (let i = 0; i < 5; i += 1) await driver.keys(KEYS.down);
      await waitCursorInView(driver, seeded(1995));
      await driver.keys(KEYS.f2);
      await driver.waitFind('textarea#edit-text');
      const editorRow = await driver.execute(`
        const list = document.querySelector('.history-list').getBoundingClientRect();
        const editor = document.querySelector('.inline-editor').getBoundingClientRect();
        const box = (n) => [...document.querySelectorAll('.history-item')].find((item) => item.querySelector('.item-content').getAttribute('aria-label').startsWith('Entry ' + n + ':')).getBoundingClientRect();
        return { fullWidth: editor.width >= list.width - 2 * 2 - 1, afterPrevious: editor.top >= box(1996).bottom, beforeNext: box(1994).top >= editor.bottom };`);
      if (!editorRow.fullWidth || !editorRow.afterPrevious || !editorRow.beforeNext) throw new Error(`the editor in the grid: ${JSON.stringify(editorRow)}`);
      await driver.keys(KEYS.escape);
      await waitFor('the editor to close', async () => (await driver.find('textarea#edit-text')) === null);

      // An entry with the focus stays in the page when the list is scrolled far from it, so that
      // keys still reach the view; the next move brings the cursor back into view.
      await columnsAt(460);
      await driver.keys(KEYS.home);
      await waitCursorInView(driver, seeded(2000));
      const focused = await driver.execute(`
        const body = [...document.querySelectorAll('.item-content')].find((item) => item.getAttribute('aria-label').startsWith('Entry 1998:'));
        body.focus();
        return body.id;`);
      await driver.execute("const scroller = document.querySelector('.history-scroll'); scroller.scrollTop = scroller.scrollHeight / 2;");
      await waitFor('the rows near the middle to be mounted', async () => (await listLayout(driver)).items.some((item) => /^Entry 10\d\d:/.test(item.label)));
      const still = await driver.execute('return [document.activeElement?.id, document.getElementById(arguments[0])?.isConnected];', [focused]);
      if (still[0] !== focused || still[1] !== true) throw new Error(`the focused entry after scrolling away: ${JSON.stringify(still)}`);
      await driver.keys(KEYS.down);
      await waitCursorInView(driver, seeded(1997));
    },
  },
  {
    name: 'after the inline editor closes every row is as tall as before, in one column and in the grid, and End still reaches the last of 10,000 entries',
    timeout: 240,
    async run(world) {
      const driver = await openSeeded(world, 10000);
      await waitCursorInView(driver, seeded(10000));
      await waitRowsFitContent(driver, 'before editing');

      await editAndClose(driver, KEYS.escape);
      await waitRowsFitContent(driver, 'after Escape in the editor');
      for (let i = 0; i < 3; i += 1) await driver.keys(KEYS.down);
      await waitCursorInView(driver, seeded(9997));
      await editAndClose(driver, KEYS.enter, ' edited');
      await driver.waitFind("//div[contains(@class,'text-preview') and contains(., 'words 9997 edited')]");
      await waitRowsFitContent(driver, 'after an edit was saved');
      await driver.keys(KEYS.end);
      await waitCursorInView(driver, seeded(1));
      await waitRowsFitContent(driver, 'at the end');

      // In the grid a row is as tall as its tallest entry (at least 112 px): the same rows keep
      // their heights through an edit.
      await resizeWindow(world, driver, 900, 520);
      await driver.keys(KEYS.home);
      await waitCursorInView(driver, seeded(10000));
      await waitFourColumns(driver, 'at 900 px');
      const before = await rowHeights(driver);
      await editAndClose(driver, KEYS.escape);
      let after;
      await waitFor('the rows of the grid at their heights again', async () => {
        after = await rowHeights(driver);
        const shared = Object.keys(before).filter((label) => label in after);
        return shared.length >= 8 && shared.every((label) => Math.abs(before[label] - after[label]) <= 0.5);
      }).catch((error) => {
        throw new Error(`${error.message}; before ${JSON.stringify(before)}, after ${JSON.stringify(after)}`);
      });
      await driver.keys(KEYS.end);
      await waitCursorInView(driver, seeded(1));
    },
  },
];
