// Pinning, editing, deleting and clearing entries, checked in the page and in the database.
import { copyEach, entryAction, openSettings, pinnedTexts, waitListed } from '../lib/page.mjs';
import { KEYS } from '../lib/webdriver.mjs';
import { waitFor } from '../lib/wait.mjs';

async function dbState(world) {
  return world.query("SELECT text, pinned FROM clipboard_items ORDER BY pinned DESC, captured_at DESC, rowid DESC");
}

async function expectDb(world, expected) {
  await waitFor(`the database to hold ${JSON.stringify(expected)}`, async () => JSON.stringify(await dbState(world)) === JSON.stringify(expected));
}

export const journeys = [
  {
    name: 'pin, edit, delete and clear entries',
    async run(world) {
      const driver = await world.openSession();
      await world.pageReady();
      await copyEach(world, driver, ['alpha', 'bravo', 'charlie', 'delta']);

      // Pin: the pinned entry moves to the top and says so.
      await entryAction(driver, 'bravo', 'Pin');
      await waitListed(driver, ['bravo', 'delta', 'charlie', 'alpha']);
      await waitFor('bravo to be marked pinned', async () => JSON.stringify(await pinnedTexts(driver)) === '["bravo"]');
      await expectDb(world, [
        { text: 'bravo', pinned: 1 },
        { text: 'delta', pinned: 0 },
        { text: 'charlie', pinned: 0 },
        { text: 'alpha', pinned: 0 },
      ]);

      // Edit: the inline editor saves on Enter; the entry keeps its place.
      await entryAction(driver, 'charlie', 'Edit');
      const editor = await driver.waitFind('textarea#edit-text');
      await editor.sendKeys(KEYS.control + 'a' + KEYS.control + 'charlie, edited');
      await editor.sendKeys(KEYS.enter);
      await waitListed(driver, ['bravo', 'delta', 'charlie, edited', 'alpha']);

      // Delete one entry.
      await entryAction(driver, 'delta', 'Delete');
      await waitListed(driver, ['bravo', 'charlie, edited', 'alpha']);
      await expectDb(world, [
        { text: 'bravo', pinned: 1 },
        { text: 'charlie, edited', pinned: 0 },
        { text: 'alpha', pinned: 0 },
      ]);

      // Clear unpinned keeps the pinned entry; clear all removes it too.
      await openSettings(driver);
      await driver.click("//button[normalize-space()='Clear unpinned']");
      await expectDb(world, [{ text: 'bravo', pinned: 1 }]);
      await driver.click("//button[normalize-space()='Clear all history']");
      await expectDb(world, []);
      await driver.click('button[aria-label="Back to history"]');
      await driver.waitFind("//div[contains(@class,'empty-state')]/strong[normalize-space()='Your clipboard starts here']");
    },
  },
];
