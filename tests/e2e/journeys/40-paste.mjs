// Pasting into the application the user came from, and staging a selection on the clipboard.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { startPasteTarget } from '../lib/desktop.mjs';
import { copyEach } from '../lib/page.mjs';
import { KEYS } from '../lib/webdriver.mjs';
import { holdsFor, waitFor } from '../lib/wait.mjs';

export const journeys = [
  {
    name: 'Enter pastes the chosen entry into the previous application and hides the window',
    async run(world) {
      const driver = await world.openSession();
      await world.pageReady();
      await copyEach(world, driver, ['older entry', 'Grüße aus Köln\nzweite Zeile']);
      const id = await world.mainWindowId();

      // The user works in another application and calls the window up with the shortcut.
      await world.desktop.key('super+shift+v');
      await waitFor('the window to hide', async () => !(await world.windowShown()));
      const pasted = path.join(world.root, 'pasted.txt');
      const target = await startPasteTarget(world.desktop, world.children, pasted);
      await world.desktop.activate(target.id);
      await world.desktop.key('super+shift+v');
      await waitFor('the window to show with the focus', async () => (await world.desktop.activeWindow()) === id);

      // The cursor starts on the newest entry; Down then Enter chooses the older one.
      await driver.waitFind('.history-item.is-active');
      await driver.keys(KEYS.down);
      await waitFor('the cursor on the older entry', async () =>
        (await driver.execute("return document.querySelector('.history-item.is-active .text-preview')?.textContent;")) === 'older entry');
      await driver.keys(KEYS.enter);

      await waitFor('the window to hide after the paste', async () => !(await world.windowShown()));
      await waitFor('the text to arrive in the target', async () => (await readFile(pasted, 'utf8').catch(() => '')) === 'older entry');
      if ((await world.desktop.activeWindow()) !== target.id) throw new Error('the focus did not go back to the target');
      // The pasted entry was used: it is marked in the database.
      const [row] = await world.query("SELECT last_used_at FROM clipboard_items WHERE text = 'older entry'");
      if (row.last_used_at === null) throw new Error('the pasted entry has no last use');
      // The paste of the program's own write is not captured again as a new entry.
      await holdsFor('no new entry from the paste', async () => (await world.query('SELECT COUNT(*) AS n FROM clipboard_items'))[0].n === 2, { duration: 2000 });
    },
  },
  {
    name: 'a selection of two entries is staged on the clipboard, joined in list order',
    async run(world) {
      const driver = await world.openSession();
      await world.pageReady();
      await copyEach(world, driver, ['third', 'second', 'first']);
      await driver.waitFind('.history-item.is-active');
      // Shift+Down from the newest entry selects it and the next one.
      await driver.execute("document.querySelector('main.workspace').focus();");
      await driver.keys(KEYS.shift + KEYS.down);
      await driver.waitFind("//div[@role='toolbar']/span[contains(normalize-space(), '2 selected')]");
      // The default separator is a blank line.
      await waitFor('the joined selection on the clipboard', async () => (await world.desktop.clipboardText()) === 'first\n\nsecond');
      await driver.waitFind("//div[@role='toolbar']/span[contains(., 'Ctrl+V anywhere')]");
      // Staging is the program's own write: it is not captured as a new entry.
      await holdsFor('no entry from the staging', async () => (await world.query('SELECT COUNT(*) AS n FROM clipboard_items'))[0].n === 3, { duration: 2000 });
    },
  },
];
