// Copies made elsewhere appear in the open window, and the search finds them with or without
// accents.
import { makePng } from '../lib/png.mjs';
import { copyEach, documentKept, listed, markDocument, search, waitListed, waitTop } from '../lib/page.mjs';
import { seconds, waitFor } from '../lib/wait.mjs';

export const journeys = [
  {
    name: 'copies of texts and of a PNG appear at the top without a reload',
    async run(world) {
      const driver = await world.openSession();
      await world.pageReady();
      await markDocument(driver);
      const owners = world.children;
      await world.desktop.copy(owners, 'first copy');
      await waitTop(driver, 'first copy');
      await world.desktop.copy(owners, 'second copy\nwith two lines');
      await waitTop(driver, 'second copy\nwith two lines');
      await world.desktop.copy(owners, makePng(64, 48), { target: 'image/png' });
      await waitTop(driver, '64 × 48 clipboard image');
      // Copying an older text again moves it to the top instead of adding it twice.
      await world.desktop.copy(owners, 'first copy');
      await waitListed(driver, ['first copy', '64 × 48 clipboard image', 'second copy\nwith two lines']);
      if (!(await documentKept(driver))) throw new Error('the page was reloaded');

      const rows = await world.query('SELECT kind, text, width, height, image_path, thumbnail_path FROM clipboard_items ORDER BY captured_at DESC');
      // What was on the clipboard when the program started is its baseline, never stored.
      if (rows.some((row) => row.text === world.baseline.text)) throw new Error('the content present at start was stored');
      if (rows.length !== 3 || rows[1].kind !== 'image' || rows[1].width !== 64 || rows[1].height !== 48) {
        throw new Error(`database rows: ${JSON.stringify(rows)}`);
      }
      // The thumbnail reaches the page through the asset protocol.
      await waitFor('the thumbnail to load', () =>
        driver.execute("const img = document.querySelector('.history-item img.thumbnail'); return Boolean(img && img.complete && img.naturalWidth > 0);"),
      );
      await world.screenshot('history');
    },
  },
  {
    name: 'search matches with and without accents',
    async run(world) {
      const driver = await world.openSession();
      await world.pageReady();
      await copyEach(world, driver, ['Crème brûlée', 'creme fraiche', 'Ärger im Büro', 'plain words']);
      const cases = [
        { query: 'creme', expect: ['creme fraiche', 'Crème brûlée'] },
        { query: 'CRÈME', expect: ['creme fraiche', 'Crème brûlée'] },
        { query: 'brulee', expect: ['Crème brûlée'] },
        { query: 'arger buro', expect: ['Ärger im Büro'] },
        { query: 'büro ärger', expect: ['Ärger im Büro'] },
        { query: 'nothing like it', expect: [] },
      ];
      for (const { query, expect } of cases) {
        await search(driver, query);
        try {
          if (expect.length === 0) {
            await driver.waitFind("//div[contains(@class,'empty-state')]/strong[normalize-space()='No matching entries']");
          } else {
            await waitListed(driver, expect, { timeout: seconds(10) });
          }
        } catch (error) {
          throw new Error(`search "${query}": ${error.message} (listed ${JSON.stringify(await listed(driver))})`);
        }
      }
    },
  },
];
