#!/usr/bin/env node
// Storms of page calls against the real program (release build) on its own Xvfb with openbox, at
// 10,000 texts of 1 KiB (a "list_history" answer of about 11 MB). Each storm comes from the page
// of a program of its own; for each it prints the calls answered and refused (with the refusals'
// texts) and how long they took, the program's resident memory before the storm, its peak during
// the storm (the kernel's high-water mark, VmHWM, reset just before, and samples of VmRSS), and a
// minute after the last answer; the peak of its web-view processes beside it; how long the window
// toggle (Super+Shift+V) took to show and to hide the window while the storm went on, and, for the
// storms of listings, how long "get_capture_status" took to answer in their midst; and the
// machine's load.
//
// The storms (--storm NAME picks some; by default all):
//   list-5000      5,000 concurrent "list_history"
//   list-500       500 concurrent "list_history"
//   list-settings  200 "list_history", then 300 "get_settings" with a body of 16 MiB each
//   edit-20mib     200 "edit_text" with a text of 20 MiB each (and an id that names no entry)
//   cheap-100k     100,000 "get_retention"
//   cheap-1m       1,000,000 "get_retention"
//   body-32mib     1,000 "get_settings" with a body of 32 MiB each (the largest the bridge takes)
//
// The page sends each storm as fast as it can, but keeps at most 100,000 calls or 5 GiB of bodies
// of its own in flight (a page process holding a thousand bodies of 32 MiB does not fit the
// machine); the program sees calls arrive faster than it serves them all the same.
//
// So that a program that does not bound what it holds cannot take a shared machine down, it is
// killed once it holds more than --cap-mib, or it and its web-view processes more than
// --tree-cap-mib together; the storm is then reported as ended at the cap.
//
//   node bench/program/storm.mjs [--program PATH] [--storm NAME]... [--entries N]
//                                [--after-seconds S] [--cap-mib M] [--tree-cap-mib M]
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { measureOnDesktop, processTree, settledRssKiB, statusKiB } from './proc.mjs';
import { seedHistory } from '../../tests/e2e/lib/seed.mjs';
import { seconds, sleep, waitFor } from '../../tests/e2e/lib/wait.mjs';
import { World } from '../../tests/e2e/lib/world.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

const MIB = 1024 * 1024;

// Each storm: the waves of calls the page sends one after the other, each wave `count` calls of
// `command` with `args`, whose member `pad` (if given) is a text of `pad` bytes. `listings`: the
// storm is one of listings, in whose midst get_capture_status is timed.
const STORMS = {
  'list-5000': { waves: [{ command: 'list_history', count: 5000 }], listings: true },
  'list-500': { waves: [{ command: 'list_history', count: 500 }], listings: true },
  'list-settings': {
    waves: [{ command: 'list_history', count: 200 }, { command: 'get_settings', count: 300, pad: 16 * MIB }],
    listings: true,
  },
  'edit-20mib': { waves: [{ command: 'edit_text', count: 200, args: { id: '00000000-0000-4000-8000-000000000000' }, padKey: 'text', pad: 20 * MIB }] },
  'cheap-100k': { waves: [{ command: 'get_retention', count: 100000 }] },
  'cheap-1m': { waves: [{ command: 'get_retention', count: 1000000 }] },
  'body-32mib': { waves: [{ command: 'get_settings', count: 1000, pad: 32 * MIB - 64 }] },
};

function parseArgs(argv) {
  const options = { program: path.join(root, 'build/release/quillmarch'), storms: [], entries: 10000, afterSeconds: 60, capMib: 6144, treeCapMib: 14336 };
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '--program') options.program = path.resolve(argv[++i]);
    else if (argv[i] === '--storm') options.storms.push(argv[++i]);
    else if (argv[i] === '--entries') options.entries = Number(argv[++i]);
    else if (argv[i] === '--after-seconds') options.afterSeconds = Number(argv[++i]);
    else if (argv[i] === '--cap-mib') options.capMib = Number(argv[++i]);
    else if (argv[i] === '--tree-cap-mib') options.treeCapMib = Number(argv[++i]);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (options.storms.length === 0) options.storms = Object.keys(STORMS);
  for (const name of options.storms) if (!STORMS[name]) throw new Error(`unknown storm ${name}`);
  return options;
}

const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;

// Within 1 MiB for two seconds: the heap of a storm is given back in large steps.
const settledStormRssKiB = (pid) => settledRssKiB(pid, { toleranceKiB: 1024, quietMs: 2000, limitMs: 30000 });

// Samples the resident memory of the program and of its web-view processes every 20 ms, keeps
// each one's peak, and kills the program once it holds more than `capKiB`, or the whole tree more
// than `treeCapKiB`.
class Sampler {
  constructor(pid, capKiB, treeCapKiB) {
    this.pid = pid;
    this.capKiB = capKiB;
    this.treeCapKiB = treeCapKiB;
    this.peak = 0;
    this.othersPeak = 0;
    this.capped = null;
    this.running = true;
    this.done = this.loop();
  }

  async loop() {
    let pids = await processTree(this.pid);
    let listed = Date.now();
    while (this.running) {
      if (Date.now() - listed > 1000) {
        pids = await processTree(this.pid).catch(() => pids);
        listed = Date.now();
      }
      const sizes = await Promise.all(pids.map((pid) => statusKiB(pid, 'VmRSS').catch(() => 0)));
      if (sizes[0] === 0) return; // the program has ended
      this.peak = Math.max(this.peak, sizes[0]);
      const others = sizes.slice(1).reduce((sum, size) => sum + size, 0);
      this.othersPeak = Math.max(this.othersPeak, others);
      if (sizes[0] > this.capKiB || sizes[0] + others > this.treeCapKiB) {
        this.capped = sizes[0] > this.capKiB ? `the program's cap of ${mib(this.capKiB)}` : `the cap of ${mib(this.treeCapKiB)} for it and its web-view processes`;
        try {
          process.kill(this.pid, 'SIGKILL');
        } catch {
          // already gone
        }
        return;
      }
      await sleep(20);
    }
  }

  async stop() {
    this.running = false;
    await this.done;
  }
}

// Resolves once the page has no request in flight and its frames come without long gaps.
const WAIT_QUIET = `
  const done = arguments[0];
  let last = performance.now();
  let calm = 0;
  const tick = (now) => {
    calm = now - last < 40 ? calm + 1 : 0;
    last = now;
    if (calm >= 10) done(true);
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

// Starts the storm in the page and returns at once. The waves go out one after the other, each
// call as soon as the page's own bound on what it has in flight allows. A listing is checked (an
// array of `entries` entries) and dropped; the page keeps only the counts, the refusals' texts and
// the time of the last answer (epoch ms).
const START_STORM = `
  const [waves, entries] = arguments;
  const storm = { sent: 0, answered: 0, whole: 0, refused: 0, refusals: {}, last: 0, done: false };
  window.__storm = storm;
  const now = () => performance.timeOrigin + performance.now();
  const MAX_CALLS = 100000;
  const MAX_BYTES = 5 * 1024 * 1024 * 1024;
  let inFlight = 0;
  let bytes = 0;
  let wake = null;
  const settle = (size) => {
    inFlight -= 1;
    bytes -= size;
    storm.last = now();
    if (wake) { const w = wake; wake = null; w(); }
  };
  (async () => {
    for (const wave of waves) {
      const pad = wave.pad ? 'x'.repeat(wave.pad) : null;
      const args = { ...(wave.args ?? {}) };
      if (pad) args[wave.padKey ?? 'pad'] = pad;
      const size = pad ? wave.pad : 0;
      for (let i = 0; i < wave.count; i += 1) {
        while (inFlight >= MAX_CALLS || (size > 0 && bytes + size > MAX_BYTES)) {
          await new Promise((resolve) => { wake = resolve; });
        }
        inFlight += 1;
        bytes += size;
        storm.sent += 1;
        window.__QUILLMARCH__.invoke(wave.command, args).then(
          (value) => {
            storm.answered += 1;
            if (Array.isArray(value) && value.length === entries) storm.whole += 1;
            settle(size);
          },
          (error) => {
            storm.refused += 1;
            const text = typeof error === 'string' ? error : JSON.stringify(error);
            storm.refusals[text] = (storm.refusals[text] ?? 0) + 1;
            settle(size);
          });
      }
    }
    while (inFlight > 0) await new Promise((resolve) => { wake = resolve; });
    storm.done = true;
  })();
  return true;`;

const READ_STORM = `
  const { sent, answered, whole, refused, refusals, last, done } = window.__storm;
  return { sent, answered, whole, refused, refusals, last, done };`;

// Starts get_capture_status in the page; window.__status is then how long it took to answer (ms),
// once it has.
const START_STATUS = `
  window.__status = null;
  const start = performance.now();
  window.__QUILLMARCH__.invoke('get_capture_status').finally(() => { window.__status = performance.now() - start; });
  return true;`;

// How long the window takes to hide, then to show again, on Super+Shift+V (ms each), while the
// storm goes on.
async function timeToggle(world) {
  const times = [];
  for (const shown of [false, true]) {
    const started = Date.now();
    await world.desktop.key('super+shift+v');
    await waitFor(`the window to be ${shown ? 'shown' : 'hidden'}`, async () => (await world.windowShown()) === shown, { timeout: seconds(60), interval: 20 });
    times.push(Date.now() - started);
  }
  return times;
}

async function measureStorm(desktop, options, name) {
  const storm = STORMS[name];
  const world = await new World({ desktop, program: options.program, artefacts: path.join(root, 'build/e2e-artefacts'), name: `storm-${name}` }).create();
  try {
    await seedHistory(world, options.entries, { textBytes: 1024 });
    const driver = await world.openSession();
    await driver.waitFind('.history-list', { timeout: seconds(60) });
    await driver.executeAsync(WAIT_QUIET);
    const before = await settledStormRssKiB(world.pid);
    // Resets the high-water mark to the present size (Linux 4.0 on); without it the sampled peak
    // stands alone.
    const hwmReset = await writeFile(`/proc/${world.pid}/clear_refs`, '5').then(() => true, () => false);
    const sampler = new Sampler(world.pid, options.capMib * 1024, options.treeCapMib * 1024);
    const started = Date.now();
    await driver.execute(START_STORM, [storm.waves, options.entries]);
    let state = null;
    let hwm = 0;
    // Timed beside the loop below, which waits on the page, once the storm has been going for a
    // few seconds.
    let toggle = null;
    const toggled = sleep(3000).then(async () => {
      toggle = await timeToggle(world).catch((error) => error.message);
    });
    let status = null; // null: not asked; 'asked': not answered yet; else the ms
    for (;;) {
      await sleep(1000);
      if (sampler.capped || !(await statusKiB(world.pid, 'VmRSS').then(() => true, () => false))) break;
      hwm = Math.max(hwm, await statusKiB(world.pid, 'VmHWM').catch(() => 0));
      state = await driver.execute(READ_STORM).catch(() => state);
      if (status === 'asked') status = (await driver.execute('return window.__status;').catch(() => null)) ?? 'asked';
      if (state?.done) break;
      // In the storm's midst, once it has been going for a few seconds.
      if (storm.listings && status === null && Date.now() - started > 3000) {
        status = await driver.execute(START_STATUS).then(() => 'asked', () => null);
      }
    }
    await toggled;
    if (status === 'asked') status = (await driver.execute('return window.__status;').catch(() => null)) ?? 'asked';
    const took = ((state?.done ? state.last : Date.now()) - started) / 1000;
    const during = [
      Array.isArray(toggle) ? `toggle during the storm: hidden in ${toggle[0]} ms, shown in ${toggle[1]} ms` : `toggle during the storm: ${toggle}`,
      !storm.listings || status === null ? null
        : status === 'asked' ? 'get_capture_status not answered by the end of the storm' : `get_capture_status answered in ${status.toFixed(0)} ms`,
    ].filter(Boolean).join('; ');
    if (!state?.done) {
      await sampler.stop();
      const how = sampler.capped ? `killed at ${sampler.capped}` : 'ended';
      console.log(`${name}: the program ${how} after ${took.toFixed(0)} s; ${state?.sent ?? 0} sent, ${state?.answered ?? 0} answered, ${state?.refused ?? 0} refused by then;`
        + ` program peak ${mib(Math.max(sampler.peak, hwm))} resident (before: ${mib(before)}), web-view processes peak ${mib(sampler.othersPeak)}; ${during}`);
      return;
    }
    hwm = Math.max(hwm, await statusKiB(world.pid, 'VmHWM'));
    await sampler.stop();
    const peak = Math.max(hwm, sampler.peak);
    // A minute after the last answer.
    await sleep(Math.max(0, state.last + options.afterSeconds * 1000 - Date.now()));
    const after = await statusKiB(world.pid, 'VmRSS');
    const refusals = Object.entries(state.refusals).map(([text, count]) => `${count} × ${text.slice(0, 100)}`).join('; ');
    const whole = storm.listings ? ` (${state.whole} listings whole)` : '';
    console.log(`${name}: ${state.answered} answered${whole}, ${state.refused} refused${refusals ? ` (${refusals})` : ''} in ${took.toFixed(1)} s;`
      + ` program resident before ${mib(before)}, peak ${mib(peak)}${hwmReset ? '' : ' (sampled)'},`
      + ` ${options.afterSeconds} s after the last answer ${mib(after)} (${after >= before ? '+' : ''}${((after - before) / 1024).toFixed(0)} MiB);`
      + ` web-view processes peak ${mib(sampler.othersPeak)}; ${during}`);
  } finally {
    await world.cleanup();
  }
}

const options = parseArgs(process.argv.slice(2));
measureOnDesktop(async (desktop) => {
  for (const name of options.storms) await measureStorm(desktop, options, name);
});
