// The keyboard stays with the window after the pointer was used: after a menu item, a toolbar
// button or a settings button was clicked, after the window was hidden and shown again with the
// search box focused, and after an entry was dragged out; a key typed as soon as the window shows
// acts on the shown page. Keys are pressed on the X keyboard, so that they go wherever the web view
// has its focus, as a user's do.
import { copyEach, dragOutOfWindow, entryAction, focusedElement, openSettings, pointerClick, screenPoint, settingsField, waitListed } from '../lib/page.mjs';
import { waitFor } from '../lib/wait.mjs';

const SEARCH = 'input[aria-label="Search clipboard history"]';

async function cursorText(driver) {
  return driver.execute("return document.querySelector('.history-item.is-active .text-preview')?.textContent ?? null;");
}

// Presses `key` on the X keyboard and waits until `condition` holds; says where the focus was
// when it does not.
async function pressAndWait(world, driver, key, description, condition) {
  await world.desktop.key(key);
  try {
    await waitFor(description, condition);
  } catch (error) {
    throw new Error(`${error.message}, after ${key} with the focus on ${await focusedElement(driver)}`);
  }
}

// Presses the pointer just inside `element`'s left edge and releases it just inside its right edge,
// moving across it as a hand does.
async function dragAcross(world, element) {
  const box = await element.rect();
  const [x, y] = await screenPoint(world, element, [2, box.height / 2]);
  const xdotool = (...args) => world.desktop.exec('xdotool', args.map(String));
  await xdotool('mousemove', '--sync', x, y);
  await xdotool('mousedown', 1);
  try {
    for (let step = 1; step <= 6; step += 1) await xdotool('mousemove', '--sync', Math.round(x + ((box.width - 4) * step) / 6), y);
  } finally {
    await xdotool('mouseup', 1);
  }
}

async function activateWindow(world) {
  await world.desktop.activate(await world.mainWindowId());
}

// The search box's border colour and shadow as drawn.
async function searchLook(driver) {
  return driver.execute(`
    const box = getComputedStyle(document.querySelector('.searchbar'));
    return { border: box.borderTopColor, shadow: box.boxShadow };`);
}
const ACCENT = 'rgb(173, 201, 255)';
const LINE = 'rgb(58, 62, 69)';

// Starts the program with the entries "alpha" and "bravo" listed and its window active.
async function openActiveWithTwoEntries(world) {
  const driver = await world.openSession();
  await world.pageReady();
  await copyEach(world, driver, ['alpha', 'bravo']);
  const id = await world.mainWindowId();
  await activateWindow(world);
  return { driver, id };
}

export const journeys = [
  {
    name: 'after an entry menu item or a toolbar button is clicked the keys still reach the list; Escape in an open menu returns to its button',
    async run(world) {
      const driver = await world.openSession();
      await world.pageReady();
      await copyEach(world, driver, ['alpha', 'bravo', 'charlie', 'delta']);
      await activateWindow(world);

      // Each pointer action, the list it leaves, then a key that must act on the list.
      const steps = [
        { act: () => entryAction(driver, 'bravo', 'Pin'), list: ['bravo', 'delta', 'charlie', 'alpha'], key: 'End', cursor: 'alpha' },
        { act: () => entryAction(driver, 'alpha', 'Delete'), list: ['bravo', 'delta', 'charlie'], key: 'Down', cursor: 'delta' },
        { act: () => entryAction(driver, 'charlie', 'Pin'), list: ['charlie', 'bravo', 'delta'], key: 'Home', cursor: 'charlie' },
      ];
      for (const { act, list, key, cursor } of steps) {
        await act();
        await waitListed(driver, list);
        await pressAndWait(world, driver, key, `${key} to put the cursor on "${cursor}"`, async () => (await cursorText(driver)) === cursor);
      }

      // The toolbar's Delete is disabled while it runs and then goes with the selection; a typed
      // letter still goes to the search box.
      await pressAndWait(world, driver, 'shift+Down', 'two entries selected', () => driver.find("//div[@role='toolbar']/span[starts-with(normalize-space(), '2 selected')]"));
      await driver.click("//div[@role='toolbar']/button[normalize-space()='Delete']");
      await waitListed(driver, ['delta']);
      await pressAndWait(world, driver, 'd', 'the typed letter in the search box', async () => (await (await driver.find(SEARCH)).property('value')) === 'd');

      // Escape in an open menu closes it and gives the focus back to its button; the next Escape
      // reaches the view, which empties the query.
      await driver.click("//li[contains(@class,'history-item')]//button[@aria-label='More actions']");
      await driver.waitFind("//div[@role='menu']");
      await pressAndWait(world, driver, 'Escape', 'the menu to close', async () => (await driver.find("//div[@role='menu']")) === null);
      const focused = await focusedElement(driver);
      if (focused !== 'button More actions') throw new Error(`after Escape in the menu the focus is on ${focused}`);
      await pressAndWait(world, driver, 'Escape', 'the query to be emptied', async () => (await (await driver.find(SEARCH)).property('value')) === '');
    },
  },
  {
    name: 'Escape leaves Settings after each of its buttons and the start-at-login switch was clicked',
    async run(world) {
      const driver = await world.openSession();
      await world.pageReady();
      await copyEach(world, driver, ['one', 'two']);
      await activateWindow(world);
      // Each control and what shows that its action has ended. A button's check mark lasts 700 ms:
      // the page records it.
      await driver.execute(`
        window.__done = [];
        new MutationObserver((changes) => {
          for (const { target } of changes) if (target.classList.contains('is-done')) window.__done.push(target.textContent.trim());
        }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'] });`);
      const isDone = (label) => async () => (await driver.execute('return window.__done;')).includes(label);
      const controls = [
        ["//button[normalize-space()='Save settings']", isDone('Save settings')],
        ["//button[normalize-space()='Clear unpinned']", isDone('Clear unpinned')],
        [settingsField('Start at login'), async () => {
          const toggle = await driver.find(settingsField('Start at login'));
          return (await toggle.property('checked')) === true && (await toggle.property('disabled')) === false;
        }],
        ["//button[normalize-space()='Clear all history']", isDone('Clear all history')],
      ];
      for (const [control, ended] of controls) {
        await openSettings(driver);
        await pointerClick(world, driver, control);
        await waitFor(`the action of ${control} to end`, ended);
        await pressAndWait(world, driver, 'Escape', `Escape after a click on ${control} to return to the history`, async () => (await driver.find(SEARCH)) !== null);
      }
    },
  },
  {
    name: 'the search box shows its accent only while it has the focus, also after the window was hidden and shown',
    async run(world) {
      const { driver, id } = await openActiveWithTwoEntries(world);
      await driver.click(SEARCH);
      await waitFor('the search box drawn with its accent', async () => (await searchLook(driver)).border === ACCENT);

      await world.desktop.key('super+shift+v');
      await waitFor('the window to hide', async () => !(await world.windowShown()));
      await world.desktop.key('super+shift+v');
      await waitFor('the window shown with the focus', async () => (await world.desktop.activeWindow()) === id);
      // The view has the focus: Space toggles the cursor entry.
      await pressAndWait(world, driver, 'space', 'Space to select the cursor entry', () => driver.find("//div[@role='toolbar']/span[starts-with(normalize-space(), '1 selected')]"));
      let look;
      try {
        await waitFor('the search box drawn without its accent', async () => {
          look = await searchLook(driver);
          return look.border === LINE && look.shadow === 'none';
        });
      } catch (error) {
        throw new Error(`${error.message}: ${JSON.stringify(look)} with the focus on ${await focusedElement(driver)}`);
      }
    },
  },
  {
    name: 'a key typed as soon as the window shows again after the shortcut hid it acts on the shown page: Space selects the first entry, Escape hides',
    async run(world) {
      const { driver, id } = await openActiveWithTwoEntries(world);
      const selected = (text) => `//li[contains(@class,'history-item') and contains(@class,'is-selected')][.//div[contains(@class,'text-preview') and normalize-space()='${text}']]`;
      // The shortcut's Super and Shift reach the page before the window hides. The opening empties
      // the selection that Space made, so the Escape after the second opening hides the window.
      const rounds = [
        ['space', 'Space to select the first entry', () => driver.find(selected('bravo'))],
        ['Escape', 'Escape to hide the window', async () => !(await world.windowShown())],
      ];
      for (const [key, description, done] of rounds) {
        await world.desktop.key('super+shift+v');
        await waitFor('the window to hide', async () => !(await world.windowShown()));
        await world.desktop.key('super+shift+v');
        await waitFor('the window shown with the focus', async () => (await world.desktop.activeWindow()) === id);
        await pressAndWait(world, driver, key, description, done);
      }
    },
  },
  {
    name: "dragging across the view's chrome selects no text; the search box's text still selects",
    async run(world) {
      const driver = await world.openSession();
      await world.pageReady();
      await copyEach(world, driver, ['alpha', 'bravo']);
      await activateWindow(world);
      const selectedText = () => driver.execute('return String(getSelection());');
      const chrome = async (what, selector) => {
        const element = await driver.waitFind(selector);
        await dragAcross(world, element);
        await driver.painted();
        const selected = await selectedText();
        if (selected !== '') throw new Error(`a drag across ${what} selected ${JSON.stringify(selected)}`);
      };
      await chrome('the status bar', 'footer.statusbar');
      await pressAndWait(world, driver, 'space', 'Space to select the cursor entry', () => driver.find("//div[@role='toolbar']/span[starts-with(normalize-space(), '1 selected')]"));
      await chrome('the selection toolbar', "div[role='toolbar'] > span");
      await driver.click(SEARCH);
      await world.desktop.exec('xdotool', ['type', 'bravo']);
      await waitFor('the search to filter', async () => (await driver.execute(`return document.querySelector('${SEARCH}').value;`)) === 'bravo');
      await dragAcross(world, await driver.find(SEARCH));
      await waitFor("the search box's text to be selected", () => driver.execute(`const box = document.querySelector('${SEARCH}'); return box.selectionEnd - box.selectionStart > 0;`));
      await openSettings(driver);
      await chrome("the settings' header", 'h1.brand');
      await chrome("the settings' field labels", 'form.settings-form label > span');
    },
  },
  {
    name: 'dragging an entry out of the window leaves no text selected',
    async run(world) {
      const driver = await world.openSession();
      await world.pageReady();
      await copyEach(world, driver, ['a text dragged out of the window', 'another entry']);
      await activateWindow(world);
      await driver.execute(`
        window.__drags = [];
        document.addEventListener('dragstart', () => window.__drags.push('start'));
        document.addEventListener('dragend', () => window.__drags.push('end'));`);
      const text = await driver.waitFind("//div[contains(@class,'text-preview') and normalize-space()='a text dragged out of the window']");
      // Pressed on the text itself, a few letters in.
      await dragOutOfWindow(world, text, [12, 9]);
      await waitFor('the drag to start and end', async () => JSON.stringify(await driver.execute('return window.__drags;')) === '["start","end"]');
      await driver.painted();
      const selected = await driver.execute('return String(getSelection());');
      if (selected !== '') throw new Error(`the drag left ${JSON.stringify(selected)} selected`);
    },
  },
];
