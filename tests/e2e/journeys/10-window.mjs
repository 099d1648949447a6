// The window: first start, the global shortcut, closing it, and minimising it.
import { holdsFor, waitFor } from '../lib/wait.mjs';
import { TITLE } from '../lib/world.mjs';
import { secondLaunch } from './60-launches.mjs';

export const journeys = [
  {
    name: 'first start shows the empty history at 460 x 520',
    async run(world) {
      const driver = await world.openSession();
      await world.pageReady();
      const id = await world.mainWindowId();
      await waitFor('the window at 460 x 520', async () => {
        const { width, height } = await world.desktop.geometry(id);
        return width === 460 && height === 520;
      });
      if ((await driver.title()) !== TITLE) throw new Error(`title is ${await driver.title()}`);
      const empty = await driver.waitFind('.empty-state strong');
      if ((await empty.text()) !== 'Your clipboard starts here') throw new Error(`empty state says ${await empty.text()}`);
      // The window has the keyboard focus (the search field takes typing at once).
      await waitFor('the window to have the focus', async () => (await world.desktop.activeWindow()) === id);
      // The data directory is the user's own, and the database exists.
      if ((await world.mode(world.dataDir)) !== 0o700) throw new Error(`data directory mode ${(await world.mode(world.dataDir)).toString(8)}`);
      if ((await world.query('SELECT COUNT(*) AS n FROM clipboard_items'))[0].n !== 0) throw new Error('a fresh history is not empty');
      await world.screenshot('history-empty');
    },
  },
  {
    name: 'Super+Shift+V hides and shows the window; closing it only hides it',
    async run(world) {
      await world.openSession();
      await world.pageReady();
      const id = await world.mainWindowId();
      await world.desktop.key('super+shift+v');
      await waitFor('the window to hide', async () => !(await world.windowShown()));
      // One press and release is one toggle: the window stays hidden.
      await holdsFor('the window to stay hidden', async () => !(await world.windowShown()));
      await world.desktop.key('super+shift+v');
      await waitFor('the window to show again', () => world.windowShown());
      await waitFor('the shown window to have the focus', async () => (await world.desktop.activeWindow()) === id);
      // Closing from the window manager (Alt+F4 in openbox) hides the window; the program stays.
      await world.desktop.key('alt+F4');
      await waitFor('the closed window to hide', async () => !(await world.windowShown()));
      await holdsFor('the program to keep running', () => world.alive());
      await world.desktop.key('super+shift+v');
      await waitFor('the window to show after a close', () => world.windowShown());
      const { width, height } = await world.desktop.geometry(await world.mainWindowId());
      if (width !== 460 || height !== 520) throw new Error(`shown again at ${width} x ${height}`);
    },
  },
  {
    name: 'a minimised window counts as hidden: the shortcut and a second launch show it',
    async run(world) {
      await world.openSession();
      await world.pageReady();
      const id = await world.mainWindowId();
      const ways = [
        ['Super+Shift+V', () => world.desktop.key('super+shift+v')],
        ['a second launch', () => secondLaunch(world)],
      ];
      for (const [way, toggle] of ways) {
        await world.desktop.exec('xdotool', ['windowminimize', '--sync', id]);
        await waitFor('the window to be minimised', async () => !(await world.windowShown()));
        await toggle();
        await waitFor(`${way} to show the minimised window`, () => world.windowShown());
        await waitFor('the shown window to have the focus', async () => (await world.desktop.activeWindow()) === id);
      }
      // Shown again, the window toggles as before.
      await world.desktop.key('super+shift+v');
      await waitFor('the window to hide', async () => !(await world.windowShown()));
    },
  },
];
