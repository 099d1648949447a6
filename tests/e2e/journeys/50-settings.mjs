// The settings view: the window size, the retention rules and start at login.
import { readFile, access } from 'node:fs/promises';
import { closeSettings, copyEach, openSettings, saveSettings, setNumber, settingsField, switchStartAtLogin, waitListed } from '../lib/page.mjs';
import { execArguments } from '../lib/desktop.mjs';
import { waitFor } from '../lib/wait.mjs';

const exists = (file) => access(file).then(() => true, () => false);

// Records the page's bridge requests (the bridge posts each command to ipc://localhost/<name>) and
// marks each one once its answer has arrived.
const WATCH_COMMANDS = `
  window.__commands = [];
  const fetch = window.fetch;
  window.fetch = (resource, options) => {
    const url = String(resource);
    if (!url.startsWith('ipc://')) return fetch(resource, options);
    const call = { command: decodeURIComponent(url.slice(url.lastIndexOf('/') + 1)), answered: false };
    window.__commands.push(call);
    const reply = fetch(resource, options);
    reply.then(() => { call.answered = true; }, () => { call.answered = true; });
    return reply;
  };`;

export const journeys = [
  {
    name: 'settings saved with 900 x 700 resize the window, now and at the next show',
    async run(world) {
      const driver = await world.openSession();
      await world.pageReady();
      await openSettings(driver);
      await world.screenshot('settings');
      await setNumber(driver, 'Width', 900);
      await setNumber(driver, 'Height', 700);
      await saveSettings(driver);
      const id = await world.mainWindowId();
      await waitFor('the window at 900 x 700', async () => {
        const { width, height } = await world.desktop.geometry(id);
        return width === 900 && height === 700;
      });
      const [row] = await world.query('SELECT window_width, window_height FROM preferences');
      if (row.window_width !== 900 || row.window_height !== 700) throw new Error(`saved ${JSON.stringify(row)}`);
      // A size changed by the user is replaced by the saved one when the window shows again.
      await world.desktop.exec('xdotool', ['windowsize', '--sync', id, '500', '400']);
      await world.desktop.key('super+shift+v');
      await waitFor('the window to hide', async () => !(await world.windowShown()));
      await world.desktop.key('super+shift+v');
      await waitFor('the window shown again at 900 x 700', async () => {
        const shown = (await world.desktop.windows('Quillmarch', { visible: true }))[0];
        if (!shown) return false;
        const { width, height } = await world.desktop.geometry(shown);
        return width === 900 && height === 700;
      });
    },
  },
  {
    name: 'retention saved prunes the history at once',
    async run(world) {
      const driver = await world.openSession();
      await world.pageReady();
      await copyEach(world, driver, ['one', 'two', 'three', 'four', 'five']);
      await openSettings(driver);
      await setNumber(driver, 'History limit', 2);
      await saveSettings(driver);
      await waitFor('the database pruned to the two newest', async () => JSON.stringify(await world.texts()) === '["five","four"]');
      const [retention] = await world.query('SELECT max_items, max_age_days FROM retention');
      if (retention.max_items !== 2 || retention.max_age_days !== 30) throw new Error(`retention ${JSON.stringify(retention)}`);
      await closeSettings(driver);
      await waitListed(driver, ['five', 'four']);
    },
  },
  {
    name: 'the start-at-login switch writes and removes the autostart entry',
    async run(world) {
      const driver = await world.openSession();
      await world.pageReady();
      await openSettings(driver);
      await switchStartAtLogin(driver, true);
      const entry = await readFile(world.autostartEntry, 'utf8');
      // The absolute path of the program, then "--background" as the only argument.
      if (JSON.stringify(execArguments(entry)) !== JSON.stringify([world.program, '--background'])) {
        throw new Error(`autostart entry: ${entry}`);
      }
      await switchStartAtLogin(driver, false);
      if (await exists(world.autostartEntry)) throw new Error('the autostart entry is still there');
    },
  },
  {
    name: 'turning on Start at login keeps the unsaved width and height, which Save then stores',
    async run(world) {
      const driver = await world.openSession();
      await world.pageReady();
      await openSettings(driver);
      await setNumber(driver, 'Width', 600);
      await setNumber(driver, 'Height', 420);
      await driver.execute(WATCH_COMMANDS);
      const toggle = settingsField('Start at login');
      await driver.click(toggle);
      await waitFor('the switch to read on', async () => (await (await driver.find(toggle)).property('checked')) === true);
      // The switch loads the settings again; once that load has answered and been drawn, the
      // fields still hold what the user typed.
      await waitFor('the settings to be loaded again', async () => {
        const commands = await driver.execute('return window.__commands;');
        return commands.some((call) => call.command === 'get_retention' && call.answered);
      });
      await driver.painted();
      for (const [label, value] of [['Width', '600'], ['Height', '420']]) {
        const shown = String(await (await driver.find(settingsField(label))).property('value'));
        if (shown !== value) throw new Error(`${label} reads ${shown} after the switch, not the typed ${value}`);
      }
      await waitFor('the autostart entry', () => readFile(world.autostartEntry, 'utf8').catch(() => null));
      await saveSettings(driver);
      const id = await world.mainWindowId();
      await waitFor('the window at 600 x 420', async () => {
        const { width, height } = await world.desktop.geometry(id);
        return width === 600 && height === 420;
      });
      const [row] = await world.query('SELECT window_width, window_height FROM preferences');
      if (row.window_width !== 600 || row.window_height !== 420) throw new Error(`saved ${JSON.stringify(row)}`);
    },
  },
];
