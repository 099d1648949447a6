// The page's process ended under the program (the out-of-memory killer, the engine's own
// watchdog, a crash), and the page's calls in a storm: the window comes back with its list, and
// Quit answers at once whatever the page has asked for before.
import { stat } from 'node:fs/promises';
import path from 'node:path';
import { webProcesses } from '../lib/process.mjs';
import { seedHistory } from '../lib/seed.mjs';
import { seconds, waitFor } from '../lib/wait.mjs';
import { APP_ID } from '../lib/world.mjs';
import { pressUntil } from './60-launches.mjs';

const LOADED_AGAIN = "Quillmarch: the page's process ended (it crashed); the page is loaded again.\n";

// Kills the page's process of `program` as the out-of-memory killer does; waits until the program
// has said so for the `nth` time and has started the page again in a new process.
async function killPageProcess(program, nth) {
  const before = await waitFor('the page\'s process', async () => {
    const found = await webProcesses(program.pid);
    return found.length > 0 && found;
  });
  for (const pid of before) process.kill(pid, 'SIGKILL');
  await waitFor(`the program to say the page's process ended (${nth})`, () => program.output.split(LOADED_AGAIN).length - 1 >= nth);
  await waitFor('a new page process', async () => {
    const now = await webProcesses(program.pid);
    return now.length > 0 && now.every((pid) => !before.includes(pid));
  });
}

// Where the settings button and the settings' Quit button are in the window's client area, read
// through the page of a first run of the program, which then quits.
async function quitButtons(world) {
  const driver = await world.openSession();
  await world.pageReady();
  const centre = async (selector) => {
    const { x, y, width, height } = await (await driver.waitFind(selector)).rect();
    return { x: x + width / 2, y: y + height / 2 };
  };
  const settings = await centre('button[aria-label="Open settings"]');
  await driver.click('button[aria-label="Open settings"]');
  const quit = await centre('button.quit-button');
  await world.closeSession();
  return { settings, quit };
}

// How many colours the window shows: a page that is not there leaves a plain area of one or two.
async function colours(world) {
  const pixels = await world.desktop.pixels(await world.mainWindowId());
  const seen = new Set();
  for (let i = 0; pixels && i < pixels.length && seen.size < 64; i += 4) seen.add(pixels.readUInt32LE(i));
  return seen.size;
}

// Presses Delete in the shown window until `text`, the entry under the cursor of a freshly opened
// window, is gone from the history: the page has listed it, and its call to delete it was served.
async function deleteTop(world, text) {
  await pressUntil(world, 'Delete', async () => !(await world.texts()).includes(text));
}

export const journeys = [
  {
    // Without the driver: a session of WebDriver ends with the page's process.
    name: 'a page whose process is killed comes back, with the window hidden and shown: its list is painted, its calls are served, and Quit works',
    timeout: 240,
    async run(world) {
      const buttons = await quitButtons(world);
      await world.placeBaseline();
      const program = world.launch();
      await world.captureReady();
      await waitFor('the window', () => world.windowShown());
      await world.desktop.copy(world.children, 'copied before the kill');
      await waitFor('the copy to be stored', async () => (await world.texts())[0] === 'copied before the kill');

      // Hidden: the page comes back unseen, and the next show paints the list.
      await pressUntil(world, 'super+shift+v', async () => !(await world.windowShown()));
      await killPageProcess(program, 1);
      await world.desktop.copy(world.children, 'copied while the page was away');
      await waitFor('the copy to be stored', async () => (await world.texts())[0] === 'copied while the page was away');
      await pressUntil(world, 'super+shift+v', () => world.windowShown());
      await deleteTop(world, 'copied while the page was away');
      await waitFor('the window to show the page', async () => (await colours(world)) > 16);

      // Shown: the page comes back in place.
      await killPageProcess(program, 2);
      await deleteTop(world, 'copied before the kill');
      await waitFor('the window to show the page', async () => (await colours(world)) > 16);

      const window = await world.mainWindowId();
      await world.desktop.click(window, buttons.settings.x, buttons.settings.y);
      await waitFor('Quit to end the program', async () => {
        if (!program.running) return true;
        await world.desktop.click(window, buttons.quit.x, buttons.quit.y);
        return false;
      }, { interval: 500 });
      const exit = await program.waitExit();
      if (exit.code !== 0) throw new Error(`ended with ${JSON.stringify(exit)}: ${program.output}`);
      if (program.output.includes('ERROR')) throw new Error(`output: ${program.output}`);
    },
  },
  {
    name: 'Quit during a storm of 5,000 list_history calls ends the program at once: status 0, no socket left',
    timeout: 240,
    async run(world) {
      await seedHistory(world, 10000, { textBytes: 1024 });
      const driver = await world.openSession();
      await driver.waitFind('.history-list', { timeout: seconds(60) });
      const socket = path.join(world.runtimeDir, `${APP_ID}.sock`);
      await driver.execute(`
        window.__storm = { answered: 0, refused: 0 };
        for (let i = 0; i < 5000; i += 1) {
          window.__QUILLMARCH__.invoke('list_history').then(
            () => { window.__storm.answered += 1; }, () => { window.__storm.refused += 1; });
        }
        return true;`);
      // Quit once the storm is under way: some calls answered or refused, the rest waiting.
      await waitFor('the storm to be under way', async () => {
        const { answered, refused } = await driver.execute('return window.__storm;');
        return answered + refused > 0;
      });
      await driver.execute("window.__QUILLMARCH__.invoke('quit_app'); return true;").catch(() => {});
      const status = await world.sessionExit(seconds(15));
      if (status !== 0) throw new Error(`exit status ${status}: ${await world.programOutput()}`);
      if (await stat(socket).then(() => true, () => false)) throw new Error('the instance socket was left behind');
    },
  },
];
