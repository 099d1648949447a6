// The program's page as a user sees it, read and driven through WebDriver.
import { KEYS } from './webdriver.mjs';
import { seconds, waitFor } from './wait.mjs';

export const ITEM_TEXTS = '.history-item .text-preview';

// The texts of the listed entries, top first (images as their alternative text).
export async function listed(driver) {
  return driver.execute(`return [...document.querySelectorAll('.history-item .item-content')]
    .map((item) => item.querySelector('.text-preview')?.textContent ?? item.querySelector('img')?.alt ?? '');`);
}

// Waits until the list shows exactly `texts`, top first.
export async function waitListed(driver, texts, options) {
  const expected = JSON.stringify(texts);
  return waitFor(`the list to show ${expected}`, async () => JSON.stringify(await listed(driver)) === expected, options);
}

// Waits until the list's top entry is `text`.
export async function waitTop(driver, text, options) {
  return waitFor(`"${text}" at the top of the list`, async () => (await listed(driver))[0] === text, options);
}

// Copies each text in turn, as another application would, and waits until it tops the list.
export async function copyEach(world, driver, texts) {
  for (const text of texts) {
    await world.desktop.copy(world.children, text);
    await waitTop(driver, text);
  }
}

// Marks the loaded document, so that a later check can tell that the page was not reloaded.
export async function markDocument(driver) {
  await driver.execute('window.__e2eMark = "kept";');
}

export async function documentKept(driver) {
  return (await driver.execute('return window.__e2eMark ?? null;')) === 'kept';
}

// Opens the entry's "More actions" menu and chooses `action` ("Pin", "Unpin", "Edit", "Delete").
export async function entryAction(driver, text, action) {
  const item = `//li[contains(@class,'history-item')][.//div[contains(@class,'text-preview') and normalize-space()=${JSON.stringify(text)}]]`;
  await driver.click(`${item}//button[@aria-label='More actions']`);
  await driver.click(`${item}//div[@role='menu']/button[normalize-space()='${action}']`);
}

export async function pinnedTexts(driver) {
  return driver.execute(`return [...document.querySelectorAll('.history-item')]
    .filter((item) => item.querySelector('.pin-label'))
    .map((item) => item.querySelector('.text-preview')?.textContent ?? '');`);
}

export async function search(driver, text) {
  const field = await driver.waitFind('input[aria-label="Search clipboard history"]');
  await field.click();
  await field.sendKeys(KEYS.control + 'a' + KEYS.control + KEYS.backspace);
  if (text) await field.sendKeys(text);
}

// --- the settings view ------------------------------------------------------------------------

export const settingsField = (label) => `//label[span[normalize-space()='${label}']]//*[self::input or self::textarea or self::select]`;

export async function openSettings(driver) {
  await driver.click('button[aria-label="Open settings"]');
  await driver.waitFind('form.settings-form');
  // The form is usable once the saved values are loaded (Save is enabled then).
  await waitFor('the settings to load', async () => {
    const save = await driver.find('form.settings-form button[type="submit"]');
    return save && (await save.property('disabled')) === false;
  }, { timeout: seconds(20) });
}

export async function setNumber(driver, label, value) {
  const field = await driver.waitFind(settingsField(label));
  await field.click();
  await field.sendKeys(KEYS.control + 'a' + KEYS.control + String(value));
  await waitFor(`${label} to read ${value}`, async () => String(await field.property('value')) === String(value));
}

// Flips the "Start at login" switch of the open settings and waits until it reads `on`.
export async function switchStartAtLogin(driver, on) {
  const toggle = settingsField('Start at login');
  await waitFor(`start at login to read ${on ? 'off' : 'on'}`, async () => (await (await driver.waitFind(toggle)).property('checked')) === !on);
  await driver.click(toggle);
  await waitFor(`start at login to read ${on ? 'on' : 'off'}`, async () => (await (await driver.find(toggle)).property('checked')) === on);
}

// Saves the form and waits for its check mark.
export async function saveSettings(driver) {
  await driver.click('form.settings-form button[type="submit"]');
  await driver.waitFind('form.settings-form button[type="submit"].is-done', { timeout: seconds(20) });
}

export async function closeSettings(driver) {
  await driver.click('button[aria-label="Back to history"]');
  await driver.waitFind('input[aria-label="Search clipboard history"]');
}

export async function errorBanner(driver) {
  const banner = await driver.find('.error-message');
  return banner ? banner.text() : null;
}

// --- the list's layout ------------------------------------------------------------------------

// Resolves with true once the cursor entry, whose label starts with `prefix`, has been wholly
// inside the list's visible area in `frames` animation frames in a row; otherwise, at the first
// frame where it is not, with what that frame showed.
const CURSOR_HOLDS_IN_VIEW = `
  const [prefix, frames, done] = arguments;
  let held = 0;
  const look = () => {
    const item = document.querySelector('.history-item.is-active');
    const label = item?.querySelector('.item-content')?.getAttribute('aria-label') ?? null;
    const area = document.querySelector('.history-scroll')?.getBoundingClientRect();
    const box = item?.getBoundingClientRect();
    const inView = Boolean(area && box && box.height > 0 && box.top >= area.top - 0.5 && box.bottom <= area.bottom + 0.5);
    if (!inView || !label.startsWith(prefix)) {
      done({ cursor: label?.slice(0, 40) ?? null, inView, box: box && [box.top, box.bottom], area: area && [area.top, area.bottom], frame: held });
      return;
    }
    held += 1;
    if (held >= frames) done(true);
    else requestAnimationFrame(look);
  };
  requestAnimationFrame(look);`;

// Waits until the cursor is on the entry whose text starts with `prefix` and stays wholly inside
// the list's visible area for a few frames in a row (a scroll that is later undone does not count).
export async function waitCursorInView(driver, prefix, { frames = 12, timeout = seconds(10) } = {}) {
  let seen;
  try {
    await waitFor(`the cursor on "${prefix}" wholly inside the list's visible area`, async () => {
      seen = await driver.executeAsync(CURSOR_HOLDS_IN_VIEW, [prefix, frames]);
      return seen === true;
    }, { timeout, interval: 50 });
  } catch (error) {
    throw new Error(`${error.message}; last seen: ${JSON.stringify(seen)}`);
  }
}

// Waits until the cursor has come to rest, wherever that is, wholly inside the list's visible area:
// after a held key is released, the repeats already queued still move it for a while.
export async function waitCursorSettledInView(driver, { frames = 12, timeout = seconds(10) } = {}) {
  let seen;
  try {
    await waitFor('the cursor to come to rest wholly inside the list\'s visible area', async () => {
      const label = await driver.execute("return document.querySelector('.history-item.is-active .item-content')?.getAttribute('aria-label') ?? null;");
      if (label === null) return false;
      seen = await driver.executeAsync(CURSOR_HOLDS_IN_VIEW, [label, frames]);
      return seen === true;
    }, { timeout, interval: 50 });
  } catch (error) {
    throw new Error(`${error.message}; last seen: ${JSON.stringify(seen)}`);
  }
}

// The mounted entries as the web view lays them out: each one's label (first 40 characters) and
// its box in the viewport, the list's visible area, its scroll position and the grid's columns.
export async function listLayout(driver) {
  return driver.execute(`
    const scroller = document.querySelector('.history-scroll');
    const list = document.querySelector('.history-list');
    const area = scroller?.getBoundingClientRect();
    return {
      area: area ? { top: area.top, bottom: area.bottom, left: area.left, right: area.right } : null,
      scrollTop: scroller?.scrollTop ?? null,
      columns: list ? getComputedStyle(list).gridTemplateColumns.split(' ').length : 0,
      items: [...document.querySelectorAll('.history-item')].map((item) => {
        const box = item.getBoundingClientRect();
        return {
          label: (item.querySelector('.item-content')?.getAttribute('aria-label') ?? '').slice(0, 40),
          active: item.classList.contains('is-active'),
          fresh: item.classList.contains('is-new'),
          top: box.top, bottom: box.bottom, left: box.left, right: box.right,
        };
      }),
    };`);
}

// The mounted entries that lie at least partly inside the list's visible area, grouped in rows by
// their top edge, top row first.
export function visibleRows(layout) {
  const rows = new Map();
  for (const item of layout.items) {
    if (item.bottom <= layout.area.top || item.top >= layout.area.bottom || item.bottom - item.top <= 0) continue;
    const top = Math.round(item.top);
    rows.set(top, [...(rows.get(top) ?? []), item]);
  }
  return [...rows.entries()].sort((a, b) => a[0] - b[0]).map(([, items]) => items);
}

// Sizes the program's window (the client area) and waits until the page has the new width.
export async function resizeWindow(world, driver, width, height) {
  const id = await world.mainWindowId();
  await world.desktop.exec('xdotool', ['windowsize', '--sync', id, String(width), String(height)]);
  await waitFor(`the page at ${width} px wide`, async () => (await driver.execute('return window.innerWidth;')) === width);
}

// --- the keyboard and the pointer -------------------------------------------------------------

// What has the focus in the page: its tag, and its label or class.
export async function focusedElement(driver) {
  return driver.execute("const a = document.activeElement; return a ? a.tagName.toLowerCase() + ' ' + (a.getAttribute('aria-label') ?? a.className) : null;");
}

// Where `element` (found through the driver) lies on the X screen: the point `at` ([x, y] in CSS
// px from its top-left corner, its centre by default) plus the window's client area.
export async function screenPoint(world, element, at) {
  const box = await element.rect();
  const frame = await world.desktop.geometry(await world.mainWindowId());
  const [x, y] = at ?? [box.width / 2, box.height / 2];
  return [Math.round(frame.x + box.x + x), Math.round(frame.y + box.y + y)];
}

// Clicks the element that `selector` finds with the X pointer, at its centre, as a user does with
// the mouse (the driver's own click does not always move the focus as the mouse does).
export async function pointerClick(world, driver, selector) {
  const [x, y] = await screenPoint(world, await driver.waitFind(selector));
  await world.desktop.exec('xdotool', ['mousemove', '--sync', String(x), String(y), 'click', '1']);
}

// Drags `element` with the X pointer, as a user does with the mouse: pressed at `at` (see
// screenPoint), moved in small steps, then out of the window and released there.
export async function dragOutOfWindow(world, element, at) {
  const [x, y] = await screenPoint(world, element, at);
  const frame = await world.desktop.geometry(await world.mainWindowId());
  const xdotool = (...args) => world.desktop.exec('xdotool', args.map(String));
  await xdotool('mousemove', '--sync', x, y);
  await xdotool('mousedown', 1);
  try {
    for (let step = 1; step <= 8; step += 1) await xdotool('mousemove', '--sync', x + step * 12, y + step * 4);
    await xdotool('mousemove', '--sync', frame.x + frame.width + 80, y + 40);
    await xdotool('mousemove', '--sync', frame.x + frame.width + 120, y + 60);
  } finally {
    await xdotool('mouseup', 1);
  }
}
