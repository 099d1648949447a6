#!/usr/bin/env node
// A storm of page calls against the real program (release build) on its own Xvfb with openbox:
// 10,000 texts of 1 KiB (an answer of about 11 MB), then N concurrent "list_history" calls from
// the page (one Promise.all of N invokes), for N = 5,000 and 500 by default. For each N it prints
// the calls answered with the whole list, answered otherwise and refused (with the refusals'
// texts), the program's resident memory before the storm, its peak during the storm (the kernel's
// high-water mark, VmHWM, reset just before, and samples of VmRSS), and a minute after the last
// answer; the peak of its web-view processes beside it; and the machine's load.
//
// So that a program that does not bound its answers cannot take a shared machine down, the
// program is killed once it and its web-view processes hold more than --cap-mib together; the
// storm is then reported as ended at the cap.
//
//   node bench/program/storm.mjs [--program PATH] [--calls N]... [--entries N] [--after-seconds S]
//                                [--cap-mib M]
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { measureOnDesktop, processTree, settledRssKiB, statusKiB } from './proc.mjs';
import { seedHistory } from '../../tests/e2e/lib/seed.mjs';
import { seconds, sleep } from '../../tests/e2e/lib/wait.mjs';
import { World } from '../../tests/e2e/lib/world.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

function parseArgs(argv) {
  const options = { program: path.join(root, 'build/release/quillmarch'), calls: [], entries: 10000, afterSeconds: 60, capMib: 6144 };
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '--program') options.program = path.resolve(argv[++i]);
    else if (argv[i] === '--calls') options.calls.push(Number(argv[++i]));
    else if (argv[i] === '--entries') options.entries = Number(argv[++i]);
    else if (argv[i] === '--after-seconds') options.afterSeconds = Number(argv[++i]);
    else if (argv[i] === '--cap-mib') options.capMib = Number(argv[++i]);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (options.calls.length === 0) options.calls = [5000, 500];
  return options;
}

const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;

// Within 1 MiB for two seconds: the heap of a storm is given back in large steps.
const settledStormRssKiB = (pid) => settledRssKiB(pid, { toleranceKiB: 1024, quietMs: 2000, limitMs: 30000 });

// Samples the resident memory of the program and of its web-view processes every 20 ms, keeps
// each one's peak, and kills the program once the whole tree holds more than `capKiB`.
class Sampler {
  constructor(pid, capKiB) {
    this.pid = pid;
    this.capKiB = capKiB;
    this.peak = 0;
    this.othersPeak = 0;
    this.capped = false;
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
      if (sizes[0] + others > this.capKiB) {
        this.capped = true;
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

// Starts the storm in the page and returns at once: `calls` concurrent "list_history" invokes in
// one Promise.all. Each answer is checked (an array of `entries` entries) and dropped; the page
// keeps only the counts, the refusals' texts and the time of the last answer (epoch ms).
const START_STORM = `
  const [calls, entries] = arguments;
  const storm = { answered: 0, whole: 0, refused: 0, refusals: {}, last: 0, done: false };
  window.__storm = storm;
  const now = () => performance.timeOrigin + performance.now();
  const pending = [];
  for (let i = 0; i < calls; i += 1) {
    pending.push(window.__QUILLMARCH__.invoke('list_history').then(
      (list) => {
        storm.answered += 1;
        if (Array.isArray(list) && list.length === entries) storm.whole += 1;
        storm.last = now();
      },
      (error) => {
        storm.refused += 1;
        const text = typeof error === 'string' ? error : JSON.stringify(error);
        storm.refusals[text] = (storm.refusals[text] ?? 0) + 1;
        storm.last = now();
      }));
  }
  Promise.all(pending).then(() => { storm.done = true; });
  return true;`;

const READ_STORM = `
  const { answered, whole, refused, refusals, last, done } = window.__storm;
  return { answered, whole, refused, refusals, last, done };`;

async function measureStorm(desktop, options, calls) {
  const world = await new World({ desktop, program: options.program, artefacts: path.join(root, 'build/e2e-artefacts'), name: `storm-${calls}` }).create();
  try {
    await seedHistory(world, options.entries, { textBytes: 1024 });
    const driver = await world.openSession();
    await driver.waitFind('.history-list', { timeout: seconds(60) });
    await driver.executeAsync(WAIT_QUIET);
    const before = await settledStormRssKiB(world.pid);
    // Resets the high-water mark to the present size (Linux 4.0 on); without it the sampled peak
    // stands alone.
    const hwmReset = await writeFile(`/proc/${world.pid}/clear_refs`, '5').then(() => true, () => false);
    const sampler = new Sampler(world.pid, options.capMib * 1024);
    const started = Date.now();
    await driver.execute(START_STORM, [calls, options.entries]);
    let storm = null;
    let hwm = 0;
    for (;;) {
      await sleep(1000);
      if (sampler.capped || !(await statusKiB(world.pid, 'VmRSS').then(() => true, () => false))) break;
      hwm = Math.max(hwm, await statusKiB(world.pid, 'VmHWM').catch(() => 0));
      storm = await driver.execute(READ_STORM).catch(() => storm);
      if (storm?.done) break;
    }
    const took = ((storm?.done ? storm.last : Date.now()) - started) / 1000;
    if (!storm?.done) {
      await sampler.stop();
      const how = sampler.capped ? `killed at the cap of ${options.capMib} MiB` : 'ended';
      console.log(`${calls} concurrent list_history calls (${options.entries} entries): the program ${how} after ${took.toFixed(0)} s;`
        + ` ${storm?.answered ?? 0} answered (${storm?.whole ?? 0} with the whole list), ${storm?.refused ?? 0} refused by then;`
        + ` program peak ${mib(Math.max(sampler.peak, hwm))} resident (before: ${mib(before)}), web-view processes peak ${mib(sampler.othersPeak)}`);
      return;
    }
    hwm = Math.max(hwm, await statusKiB(world.pid, 'VmHWM'));
    await sampler.stop();
    const peak = Math.max(hwm, sampler.peak);
    // A minute after the last answer.
    await sleep(Math.max(0, storm.last + options.afterSeconds * 1000 - Date.now()));
    const after = await statusKiB(world.pid, 'VmRSS');
    const refusals = Object.entries(storm.refusals).map(([text, count]) => `${count} × ${text.slice(0, 120)}`).join('; ');
    console.log(`${calls} concurrent list_history calls (${options.entries} entries): ${storm.answered} answered`
      + ` (${storm.whole} with the whole list), ${storm.refused} refused${refusals ? ` (${refusals})` : ''} in ${took.toFixed(1)} s;`
      + ` program resident before ${mib(before)}, peak ${mib(peak)}${hwmReset ? '' : ' (sampled)'},`
      + ` ${options.afterSeconds} s after the last answer ${mib(after)} (${after >= before ? '+' : ''}${((after - before) / 1024).toFixed(0)} MiB);`
      + ` web-view processes peak ${mib(sampler.othersPeak)}`);
  } finally {
    await world.cleanup();
  }
}

const options = parseArgs(process.argv.slice(2));
measureOnDesktop(async (desktop) => {
  for (const calls of options.calls) await measureStorm(desktop, options, calls);
});
