// Bad input and faults: a data directory that cannot be used, a damaged database, a full disk,
// a shortcut held by another client or taken away by a keyboard layout, racing launches and a kill
// during an image capture. Each ends with the setup failure's report, says what went wrong, or
// keeps working, and loses nothing that was committed.
import { chmod, mkdir, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { makePng } from '../lib/png.mjs';
import { listed, waitTop } from '../lib/page.mjs';
import { check, run } from '../lib/process.mjs';
import { holdsFor, seconds, waitFor } from '../lib/wait.mjs';
import { Skip } from '../lib/world.mjs';
import { fatalLaunch, pressUntil } from './60-launches.mjs';

async function rowCount(world) {
  return (await world.query('SELECT COUNT(*) AS n FROM clipboard_items'))[0].n;
}

async function integrity(world) {
  const [{ integrity_check: result }] = await world.query('PRAGMA integrity_check');
  if (result !== 'ok') throw new Error(`integrity_check: ${result}`);
}

export const journeys = [
  {
    name: 'a data directory that is a file ends start-up with the system error',
    async run(world) {
      await writeFile(world.dataDir, 'not a directory\n');
      const output = await fatalLaunch(world);
      if (!/Not a directory|File exists/.test(output)) throw new Error(`report: ${output}`);
      if ((await readFile(world.dataDir, 'utf8')) !== 'not a directory\n') throw new Error('the file was changed');
    },
  },
  {
    name: 'a locked-up data directory is restricted to its owner again and keeps its history',
    async run(world) {
      let driver = await world.openSession();
      await world.pageReady();
      await world.desktop.copy(world.children, 'survivor');
      await waitTop(driver, 'survivor');
      await world.closeSession();
      await chmod(world.dataDir, 0o000);
      driver = await world.openSession();
      await world.pageReady();
      await waitTop(driver, 'survivor');
      if ((await world.mode(world.dataDir)) !== 0o700) throw new Error(`mode ${(await world.mode(world.dataDir)).toString(8)}`);
      await chmod(world.dataDir, 0o755);
      await world.closeSession();
      await world.launch(['--background']);
      await waitFor('setup to restrict the directory again', async () => (await world.mode(world.dataDir)) === 0o700);
    },
  },
  {
    name: 'a corrupt history.sqlite ends start-up with the database error and stays as it was',
    async run(world) {
      await mkdir(world.dataDir, { recursive: true });
      const junk = Buffer.alloc(8192, 'not a database ');
      await writeFile(world.dbPath, junk);
      const output = await fatalLaunch(world);
      if (!output.includes('file is not a database')) throw new Error(`report: ${output}`);
      if (!(await readFile(world.dbPath)).equals(junk)) throw new Error('the damaged file was changed');
    },
  },
  {
    name: 'a full disk fails captures without losing the committed history, and capture resumes',
    timeout: 240,
    async run(world) {
      const mounted = await run('mount', ['-t', 'tmpfs', '-o', 'size=2m,mode=0755', 'tmpfs', world.dataHome]);
      if (mounted.code !== 0) throw new Skip(`cannot mount a small tmpfs here: ${mounted.stderr.trim()}`);
      world.onCleanup(async () => {
        await world.children.stopAll();
        await check('umount', ['-l', world.dataHome]);
      });
      const driver = await world.openSession();
      await world.pageReady();
      await world.desktop.copy(world.children, 'before the disk filled up');
      await waitTop(driver, 'before the disk filled up');

      // Fill the disk to the last byte.
      const filler = path.join(world.dataHome, 'filler');
      await run('dd', ['if=/dev/zero', `of=${filler}`, 'bs=4k']);
      await world.desktop.copy(world.children, 'x'.repeat(256 * 1024));
      await holdsFor('the program to keep running while the disk is full', () => world.alive(), { duration: 3000 });
      const [{ n: stored }] = await world.query('SELECT COUNT(*) AS n FROM clipboard_items WHERE length(text) = 262144');
      if (stored !== 0) throw new Error('a capture was stored on a full disk: the fault was not there');

      await rm(filler);
      await world.desktop.copy(world.children, 'after the disk had room again');
      await waitFor('capture to resume', async () => (await world.texts()).includes('after the disk had room again'), { timeout: seconds(20) });
      await integrity(world);
      const texts = await world.texts();
      if (!texts.includes('before the disk filled up')) throw new Error(`lost a committed entry: ${JSON.stringify(texts)}`);
      await waitTop(driver, 'after the disk had room again');
    },
  },
  {
    name: 'a shortcut held by another client ends start-up with the shortcut error',
    async run(world) {
      // The other client is a first instance of the program on the same display.
      await world.openSession();
      await world.pageReady();
      await world.desktop.key('super+shift+v');
      await waitFor('the first window to hide', async () => !(await world.windowShown()));
      const other = path.join(world.root, 'other');
      await mkdir(path.join(other, 'runtime'), { recursive: true, mode: 0o700 });
      const output = await fatalLaunch(world, [], {
        env: { XDG_DATA_HOME: path.join(other, 'data'), XDG_RUNTIME_DIR: path.join(other, 'runtime') },
      });
      if (!/Super\+Shift\+V|shortcut/i.test(output)) throw new Error(`report: ${output}`);
      if (!world.alive()) throw new Error('the first instance ended');
    },
  },
  {
    name: 'a keyboard layout without V takes the shortcut away: the page and standard error say so, and it comes back with the layout, as standard error says',
    async run(world) {
      const lost = 'The shortcut "Super+Shift+V" cannot be used: no key of the keyboard\'s current layout types it.';
      await world.openSession();
      await world.pageReady();
      // The desktop is shared by every journey: its keyboard is put back whatever happens here.
      const keymap = path.join(world.root, 'keymap.xkb');
      await world.desktop.exec('xkbcomp', ['-xkb', world.desktop.display, keymap]);
      world.onCleanup(() => world.desktop.exec('xkbcomp', [keymap, world.desktop.display]));
      // The Russian layout has no key that types V.
      await world.desktop.exec('setxkbmap', ['ru']);
      const banner = async () => (await (await world.driver.find('.error-message span'))?.text()) ?? null;
      await waitFor('the page to tell that the shortcut is gone', async () => (await banner()) === lost);
      await waitFor('standard error to tell it', async () => (await world.programOutput()).includes(`Quillmarch: ${lost}\n`));
      await world.desktop.exec('xkbcomp', [keymap, world.desktop.display]);
      const back = 'The shortcut "Super+Shift+V" works again.';
      await waitFor('standard error to tell that it works again', async () => (await world.programOutput()).includes(`Quillmarch: ${back}\n`));
      await pressUntil(world, 'super+shift+v', async () => !(await world.windowShown()));
      if (!world.alive()) throw new Error('the program ended');
    },
  },
  {
    name: 'a second launch while the first is still in setup hands over and exits 0',
    async run(world) {
      const first = world.launch();
      // The database appears during setup; the second launch starts right then.
      await waitFor('the first launch to open its database', () => readdir(world.dataDir).then((names) => names.includes('history.sqlite'), () => false), { interval: 5 });
      const second = world.launch();
      const exit = await second.waitExit(seconds(20));
      if (exit.code !== 0) throw new Error(`second launch ended with ${JSON.stringify(exit)}: ${second.output}`);
      await holdsFor('the first launch to keep running', () => first.running, { duration: 1500 });
      // Whatever the second launch toggled, the first instance still answers the shortcut.
      const before = await world.windowShown();
      await pressUntil(world, 'super+shift+v', async () => (await world.windowShown()) !== before);
      if (!first.running) throw new Error(`the first instance ended: ${first.output}`);
    },
  },
  {
    name: 'kill -9 during an image capture loses nothing committed, and the restart cleans up',
    async run(world) {
      let driver = await world.openSession();
      await world.pageReady();
      await world.desktop.copy(world.children, 'committed before the kill');
      await waitTop(driver, 'committed before the kill');
      const images = path.join(world.dataDir, 'history.images');
      const before = new Set(await readdir(images).catch(() => []));
      await world.desktop.copy(world.children, makePng(3000, 2000, { seed: 7 }), { target: 'image/png' });
      // A large picture that travels small: storing it (decoding, encoding, the thumbnail) takes a
      // while. Kill as soon as the capture starts writing files (or after a few ticks at the latest).
      await waitFor('the image capture to start writing', async () => (await readdir(images).catch(() => [])).some((name) => !before.has(name)), {
        timeout: seconds(3),
        interval: 5,
      }).catch(() => {});
      process.kill(world.pid, 'SIGKILL');
      await world.sessionExit();
      world.driver = null;

      driver = await world.openSession();
      await world.pageReady();
      await waitFor('the committed entry to be listed', async () => (await listed(driver)).includes('committed before the kill'));
      await integrity(world);
      // Every image row has its files; no temporary file is left over.
      const rows = await world.query("SELECT image_path, thumbnail_path FROM clipboard_items WHERE kind = 'image'");
      const names = await readdir(images);
      for (const row of rows) {
        for (const file of [row.image_path, row.thumbnail_path]) {
          if (!names.includes(path.basename(file))) throw new Error(`missing image file ${file}`);
        }
      }
      if (names.some((name) => name.endsWith('.tmp'))) throw new Error(`temporary files left: ${names}`);
    },
  },
];
