// Launching the program: a second launch (also without a display), a login launch, a Wayland
// session, quitting (also by a signal), and a database it must not open.
import { mkdir, readdir, readFile, stat } from 'node:fs/promises';
import path from 'node:path';
import { copyEach } from '../lib/page.mjs';
import { check, descendants } from '../lib/process.mjs';
import { holdsFor, seconds, sleep, waitFor } from '../lib/wait.mjs';
import { APP_ID, SETUP_FAILURE, Skip } from '../lib/world.mjs';

const START_FAILURE = 'Quillmarch could not start. Check app-data access and desktop support.\n';
const LAUNCH_TOO_LONG = "This launch's arguments are too long to hand to the running Quillmarch.\n";

// Starts a second launch and checks that it hands over and ends with status 0. (How fast it does
// so is measured by bench/program, not asserted here.)
export async function secondLaunch(world, args = [], { env = {} } = {}) {
  const second = world.launch(args, { env });
  const exit = await second.waitExit(seconds(15));
  if (exit.code !== 0) throw new Error(`second launch ${JSON.stringify(args)} ended with ${JSON.stringify(exit)}: ${second.output}`);
}

// Presses `keys` until `condition` holds, giving each press a generous time to take effect.
export async function pressUntil(world, keys, condition, attempts = 4) {
  for (let attempt = 1; ; attempt += 1) {
    await world.desktop.key(keys);
    try {
      return await waitFor(`${keys} to take effect`, condition, { timeout: seconds(5) });
    } catch (error) {
      if (attempt >= attempts) throw error;
    }
  }
}

// Runs a launch that must fail in setup; returns its output. No window may appear meanwhile.
export async function fatalLaunch(world, args = [], options = {}) {
  const launch = world.launch(args, options);
  let shown = false;
  await waitFor('the launch to end', async () => {
    shown ||= await world.windowShown();
    return launch.exit;
  }, { timeout: seconds(30) });
  if (shown) throw new Error('a window was shown');
  if (launch.exit.code === 0 || launch.exit.code === null) throw new Error(`ended with ${JSON.stringify(launch.exit)}: ${launch.output}`);
  if (!launch.output.includes(SETUP_FAILURE)) throw new Error(`no setup failure report: ${launch.output}`);
  return launch.output;
}

// The environments of the processes that the program started, which inherit its own environment
// as it was when they started.
async function descendantEnvironments(pid) {
  const found = [];
  for (const member of await descendants(pid)) {
    const environ = await readFile(`/proc/${member}/environ`, 'utf8').catch(() => null);
    if (environ) found.push(environ.split('\0'));
  }
  return found;
}

// SIGHUP, SIGINT and SIGTERM as bits of a signal mask in /proc/<pid>/status.
const EXIT_SIGNAL_BITS = (1n << 0n) | (1n << 1n) | (1n << 14n);

// A signal mask of /proc/<pid>/status ("SigBlk", "SigCgt", ...), restricted to the exit signals.
async function exitSignalMask(pid, name) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  return BigInt(`0x${status.match(new RegExp(`^${name}:\\s*([0-9a-f]+)$`, 'm'))[1]}`) & EXIT_SIGNAL_BITS;
}

// The processes of session `sid` that have not ended (a zombie has), each as "pid (name)".
async function sessionMembers(sid) {
  const found = [];
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = await readFile(`/proc/${name}/stat`, 'utf8').catch(() => '');
    if (!stat) continue;
    // After the name: state, parent, process group, session, ...
    const [state, , , session] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(session) === sid && state !== 'Z') found.push(`${name} ${stat.slice(stat.indexOf('('), stat.lastIndexOf(')') + 1)}`);
  }
  return found;
}

export const journeys = [
  {
    name: 'without a display the program prints the one start failure line and exits 0',
    async run(world) {
      const launch = world.launch([], { env: { DISPLAY: '' } });
      const exit = await launch.waitExit(seconds(30));
      if (exit.code !== 0) throw new Error(`ended with ${JSON.stringify(exit)}: ${launch.output}`);
      if (!launch.output.endsWith(START_FAILURE)) {
        throw new Error(`output: ${JSON.stringify(launch.output)}`);
      }
    },
  },
  {
    name: 'overlay scrolling is off in the program whatever it inherited',
    async run(world) {
      const launch = world.launch(['--background'], { env: { GTK_OVERLAY_SCROLLING: '1' } });
      const environments = await waitFor('the web-view processes', async () => {
        const found = await descendantEnvironments(launch.pid);
        return found.length > 0 ? found : null;
      }, { timeout: seconds(30) });
      for (const environment of environments) {
        const values = environment.filter((entry) => entry.startsWith('GTK_OVERLAY_SCROLLING='));
        if (JSON.stringify(values) !== '["GTK_OVERLAY_SCROLLING=0"]') throw new Error(`a child has ${JSON.stringify(values)}`);
      }
    },
  },
  {
    name: 'a second launch toggles the window, with --background it does not, and it exits 0',
    async run(world) {
      await world.openSession();
      await world.pageReady();
      await secondLaunch(world);
      await waitFor('the window to hide', async () => !(await world.windowShown()));
      await secondLaunch(world);
      await waitFor('the window to show', () => world.windowShown());
      await secondLaunch(world, ['--background']);
      await holdsFor('the window to stay shown', () => world.windowShown());
      // The flag of the test mode is honoured by a first launch only: here it is one more toggle.
      await secondLaunch(world, ['--automation']);
      await waitFor('the window to hide', async () => !(await world.windowShown()));
      if (!world.alive()) throw new Error('the first instance ended');
    },
  },
  {
    name: 'without a display a second launch still toggles the running instance',
    async run(world) {
      await world.openSession();
      await world.pageReady();
      for (const [what, shown] of [['hide', false], ['show', true]]) {
        const second = world.launch([], { env: { DISPLAY: '' } });
        const exit = await second.waitExit(seconds(15));
        if (exit.code !== 0 || second.output.includes(START_FAILURE)) throw new Error(`second launch ended with ${JSON.stringify(exit)}: ${second.output}`);
        await waitFor(`the window to ${what}`, async () => (await world.windowShown()) === shown);
      }
      if (!world.alive()) throw new Error('the first instance ended');
    },
  },
  {
    name: 'a second launch with arguments too long to hand over says so, fails, and leaves the running window alone',
    async run(world) {
      await world.openSession();
      await world.pageReady();
      const second = world.launch(['x'.repeat(70 * 1024)]);
      const exit = await second.waitExit(seconds(15));
      if (exit.code === 0 || exit.code === null) throw new Error(`ended with ${JSON.stringify(exit)}: ${second.output}`);
      if (!second.output.endsWith(LAUNCH_TOO_LONG) || second.output.includes(START_FAILURE)) throw new Error(`output: ${JSON.stringify(second.output)}`);
      // Not toggled: the window is still shown, so the next ordinary launch hides it.
      await secondLaunch(world);
      await waitFor('the window to hide', async () => !(await world.windowShown()));
      if (!world.alive()) throw new Error('the first instance ended');
    },
  },
  {
    name: 'in a Wayland session the program runs on the X display, with its shortcut',
    async run(world) {
      // A Wayland compositor without a screen, beside the suite's X display (XWayland's part).
      const socket = 'qm-wayland-0';
      const weston = world.children.start('weston', 'weston', ['--backend=headless-backend.so', `--socket=${socket}`, '--idle-time=0'], { env: world.env() });
      const listening = await waitFor('weston to listen', async () => {
        if (!weston.running) return 'ended';
        return stat(path.join(world.runtimeDir, socket)).then(() => 'listening', () => null);
      }, { timeout: seconds(20) }).catch(() => 'not listening');
      if (listening !== 'listening') throw new Skip(`weston cannot start here (${listening}): ${weston.output.trim().split('\n').pop() ?? ''}`);

      const env = { WAYLAND_DISPLAY: socket };
      await world.placeBaseline();
      const program = world.launch([], { env });
      await waitFor('the window on the X display', async () => (await world.windowShown()) || !program.running);
      if (!program.running) throw new Error(`the program ended with ${JSON.stringify(program.exit)}: ${program.output}`);
      await world.captureReady();
      await pressUntil(world, 'super+shift+v', async () => !(await world.windowShown()));
      await secondLaunch(world, [], { env });
      await waitFor('the window to show again', () => world.windowShown());
      if (!program.running) throw new Error(`the program ended with ${JSON.stringify(program.exit)}: ${program.output}`);
    },
  },
  {
    name: 'a login launch stays hidden until the shortcut shows it',
    async run(world) {
      const login = world.launch(['--background']);
      // Setup has run once the database exists and the shortcut answers.
      await waitFor('the database', () => world.query('SELECT COUNT(*) AS n FROM clipboard_items').then(() => true, () => false));
      await holdsFor('the window to stay hidden', async () => !(await world.windowShown()) && login.running, { duration: 2000 });
      // The shortcut is registered at the end of setup; a press before that reaches nobody.
      await pressUntil(world, 'super+shift+v', () => world.windowShown());
      const { width, height } = await world.desktop.geometry(await world.mainWindowId());
      if (width !== 460 || height !== 520) throw new Error(`shown at ${width} x ${height}`);
    },
  },
  {
    name: 'Quit ends the process with status 0 and leaves a sound database',
    async run(world) {
      const driver = await world.openSession();
      await world.pageReady();
      await copyEach(world, driver, ['kept one', 'kept two']);
      await driver.click('button[aria-label="Open settings"]');
      // The session ends with the program, so the click may not get its answer.
      await (await driver.waitFind('button.quit-button')).click().catch(() => {});
      const status = await world.sessionExit();
      if (status !== 0) throw new Error(`exit status ${status}: ${await world.programOutput()}`);
      const [{ integrity_check: integrity }] = await world.query('PRAGMA integrity_check');
      if (integrity !== 'ok') throw new Error(`integrity_check: ${integrity}`);
      const texts = await world.texts();
      if (JSON.stringify(texts) !== '["kept two","kept one"]') throw new Error(`history after quit: ${JSON.stringify(texts)}`);
    },
  },
  {
    name: 'SIGTERM, SIGINT and SIGHUP end the program as Quit does: status 0, a sound database',
    async run(world) {
      const kept = [];
      for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
        await world.placeBaseline();
        const program = world.launch(['--background']);
        await world.captureReady();
        const text = `kept through ${signal}`;
        await world.desktop.copy(world.children, text);
        await waitFor(`"${text}" to be stored`, async () => (await world.texts()).includes(text));
        kept.unshift(text);
        program.process.kill(signal);
        const exit = await program.waitExit(seconds(30));
        if (exit.code !== 0) throw new Error(`${signal} ended the program with ${JSON.stringify(exit)}: ${program.output}`);
        const [{ integrity_check: integrity }] = await world.query('PRAGMA integrity_check');
        if (integrity !== 'ok') throw new Error(`integrity_check after ${signal}: ${integrity}`);
      }
      const texts = await world.texts();
      if (JSON.stringify(texts) !== JSON.stringify(kept)) throw new Error(`history: ${JSON.stringify(texts)}`);
    },
  },
  {
    name: 'a signal at start-up, and more while the program ends, end it as Quit does: status 0, no socket left',
    async run(world) {
      const socket = path.join(world.runtimeDir, `${APP_ID}.sock`);
      const socketExists = () => stat(socket).then(() => true, () => false);
      // Once the program has claimed its instance socket, before its window and its store exist.
      for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
        const program = world.launch();
        await waitFor('the instance socket', async () => (await socketExists()) || (!program.running && 'the program ended'), { interval: 5 })
          .then((found) => { if (found !== true) throw new Error(`${found}: ${program.output}`); });
        program.process.kill(signal);
        const exit = await program.waitExit(seconds(30));
        if (exit.code !== 0) throw new Error(`${signal} at start-up ended the program with ${JSON.stringify(exit)}: ${program.output}`);
        if (await socketExists()) throw new Error(`${signal} at start-up left the instance socket behind`);
        // Nothing half-written: either no store was opened, or the one opened is whole.
        const stored = await stat(world.dbPath).then(() => true, () => false);
        if (stored) {
          const [{ integrity_check: integrity }] = await world.query('PRAGMA integrity_check');
          if (integrity !== 'ok') throw new Error(`integrity_check after ${signal} at start-up: ${integrity}`);
        }
      }

      await world.placeBaseline();
      const program = world.launch(['--background']);
      await world.captureReady();
      // The web view's processes keep the signals blocked, so that one sent to the whole group
      // reaches the program alone.
      for (const pid of await descendants(program.pid)) {
        const blocked = await exitSignalMask(pid, 'SigBlk').catch(() => null);
        if (blocked !== null && blocked !== EXIT_SIGNAL_BITS) throw new Error(`process ${pid} of the web view blocks only 0x${blocked.toString(16)} of the exit signals`);
      }
      // Once the first has the program ending (its socket is gone), more of them, one after the
      // other, until it has ended: through the rest of its shutdown, whatever it is doing.
      program.process.kill('SIGTERM');
      await waitFor('the instance socket to go', async () => !(await socketExists()), { interval: 5 });
      for (let sent = 0; program.running; sent += 1) {
        program.process.kill(sent % 2 === 0 ? 'SIGINT' : 'SIGHUP');
        await new Promise((resolve) => setImmediate(resolve));
      }
      const exit = await program.waitExit(seconds(30));
      if (exit.code !== 0) throw new Error(`signals in a row ended the program with ${JSON.stringify(exit)}: ${program.output}`);
      const [{ integrity_check: integrity }] = await world.query('PRAGMA integrity_check');
      if (integrity !== 'ok') throw new Error(`integrity_check: ${integrity}`);
    },
  },
  {
    // As Control+C in the terminal it was started from, a session's hang-up or a service manager's
    // stop: the signal goes to every process of the program's group, the web view's among them,
    // at any moment from main's first line on (before it, in the dynamic loader's time, the
    // default action ends a program that has written nothing yet).
    name: 'a signal to the whole process group at any moment of start-up ends the program as Quit does: status 0, no abort, nothing left',
    async run(world) {
      const socket = path.join(world.runtimeDir, `${APP_ID}.sock`);
      const socketExists = () => stat(socket).then(() => true, () => false);
      const signals = ['SIGINT', 'SIGTERM', 'SIGHUP'];
      const tries = 36;
      const spread = 3000; // ms after main began: the window, the page and the web view's processes
      for (let i = 0; i < tries; i += 1) {
        const signal = signals[i % signals.length];
        const moment = Math.round((i * spread) / (tries - 1));
        const program = world.launch([], { detached: true });
        // Main has begun once the program catches the signals.
        await waitFor('main to begin', async () => {
          if (!program.running) throw new Error(`the program ended before main: ${JSON.stringify(program.exit)}: ${program.output}`);
          return (await exitSignalMask(program.pid, 'SigCgt').catch(() => 0n)) === EXIT_SIGNAL_BITS;
        }, { interval: 1 });
        // The moment is what is tested: the signal comes that long into the run.
        await sleep(moment);
        const what = `${signal} to the group ${moment} ms after main began`;
        process.kill(-program.pid, signal);
        const exit = await program.waitExit(seconds(30));
        if (exit.code !== 0) throw new Error(`${what} ended the program with ${JSON.stringify(exit)}: ${program.output}`);
        if (program.output.includes('ERROR')) throw new Error(`${what}: an error on standard error: ${program.output}`);
        if (await socketExists()) throw new Error(`${what} left the instance socket behind`);
        let left = [];
        await waitFor(`every process of the program's session to end after ${what}`, async () => {
          left = await sessionMembers(program.pid);
          return left.length === 0;
        }).catch((error) => {
          throw new Error(`${error.message}: ${left.join(', ')}`);
        });
      }
    },
  },
  {
    name: 'a database from a newer version ends start-up with the fatal report and no window',
    async run(world) {
      await mkdir(world.dataDir, { recursive: true });
      await check('sqlite3', [world.dbPath, 'CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY); INSERT INTO schema_migrations VALUES (8);']);
      const output = await fatalLaunch(world);
      if (!output.includes(`${SETUP_FAILURE}encountered unexpected or invalid data: Database was created by a newer Quillmarch version`)) {
        throw new Error(`report: ${output}`);
      }
      const rows = await world.query('SELECT version FROM schema_migrations');
      if (JSON.stringify(rows) !== '[{"version":8}]') throw new Error(`database changed: ${JSON.stringify(rows)}`);
    },
  },
];
