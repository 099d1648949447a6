// The history list as the program's own web view lays it out and scrolls it.
import { copyEach, listLayout, openSettings, waitListed } from '../lib/page.mjs';
import { KEYS } from '../lib/webdriver.mjs';
import { seconds, waitFor } from '../lib/wait.mjs';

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
];
