#!/usr/bin/env node
// Figures of the real program (release build) on its own Xvfb with openbox:
//   start       launch to the history view painted with 1,000 entries
//   toggle      Super+Shift+V to the reloaded list painted with 10,000 entries
//   end         End to the last of 10,000 entries painted wholly inside the list's visible area
//   settings    Escape in the settings view to the list painted, 10,000 entries
//   second-launch  a second launch to the window hidden (it was shown), and to it shown again
//   capture     an xclip copy to its row in the database (captured_at against the copy)
//   idle        the window shown once and hidden, a 1 MiB text on the clipboard: the run time
//               of the capture thread, of WebKit's memory pressure monitor, of the page's
//               process's main thread and of all the processes, in each of three spans of 60 s
//   memory      resident memory with 10,000 entries after the window was opened once
//   openings    10,000 texts of 1 KiB: the program's resident memory after the 1st and the 30th
//               opening (by the shortcut, and by a second launch), and the proportional and unique
//               set sizes (PSS, USS) of the program and its web-view processes after the 30th
//   listing     "list_history" as a command over 10,000 texts of 1 KiB (bench/commands_bench)
// Prints each sample set's median (and p95 where it matters), and the machine's load.
//
//   node bench/program/measure.mjs [--program PATH] [--runs N] [--rounds N] [--idle-seconds S]
//                                  [--idle-spans N] [--only NAME] [--means shortcut|launch]
//                                  [--env NAME=VALUE]...
// --means keeps the openings to one of the two; --env passes a variable to the program of the
// openings and of the idle spans (to try allocator or web-view settings).
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { run } from '../../tests/e2e/lib/process.mjs';
import { openSettings, waitCursorInView } from '../../tests/e2e/lib/page.mjs';
import { seedHistory } from '../../tests/e2e/lib/seed.mjs';
import { seconds, sleep, waitFor } from '../../tests/e2e/lib/wait.mjs';
import { World } from '../../tests/e2e/lib/world.mjs';
import { measureOnDesktop, processTree, rssKiB, settledRssKiB } from './proc.mjs';
import { threadRunTimes } from './threads.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

function parseArgs(argv) {
  const options = { program: path.join(root, 'build/release/quillmarch'), runs: 5, rounds: 3, idleSeconds: 60, idleSpans: 3, only: null, means: ['shortcut', 'launch'], env: {} };
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '--program') options.program = path.resolve(argv[++i]);
    else if (argv[i] === '--runs') options.runs = Number(argv[++i]);
    else if (argv[i] === '--idle-seconds') options.idleSeconds = Number(argv[++i]);
    else if (argv[i] === '--idle-spans') options.idleSpans = Number(argv[++i]);
    else if (argv[i] === '--rounds') options.rounds = Number(argv[++i]);
    else if (argv[i] === '--only') options.only = argv[++i];
    else if (argv[i] === '--means') {
      options.means = [argv[++i]];
      if (!['shortcut', 'launch'].includes(options.means[0])) throw new Error(`unknown means ${options.means[0]}`);
    }
    else if (argv[i] === '--env') {
      const [name, ...value] = argv[++i].split('=');
      options.env[name] = value.join('=');
    }
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  return options;
}

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
};
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const ms = (value) => `${value.toFixed(0)} ms`;

// Proportional set size (a process's private pages plus its share of the pages it shares) and
// unique set size (its private pages only). Other programs that map the same libraries, as other
// web views on the machine do, lower the first; the second does not depend on them.
async function setSizesKiB(pid) {
  const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number(rollup.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))[1]);
  return { pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty') };
}

// Within 256 KiB for a second.
const settledOpeningRssKiB = (pid) => settledRssKiB(pid, { toleranceKiB: 256, quietMs: 1000, limitMs: 15000 });

const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;

async function processName(pid) {
  return (await readFile(`/proc/${pid}/comm`, 'utf8')).trim();
}

// Resolves in the page, once the history list has `minimum` entries mounted and two animation
// frames have passed, with the wall-clock time of that paint (epoch ms).
const LIST_PAINTED = `
  const [minimum, done] = arguments;
  const check = () => {
    if (document.querySelectorAll('.history-item').length >= minimum) {
      requestAnimationFrame(() => requestAnimationFrame(() => done(performance.timeOrigin + performance.now())));
    } else {
      requestAnimationFrame(check);
    }
  };
  check();`;

// Arms a probe in the page: from the keydown of `key` to the painted frame in which the entry whose
// text starts with `prefix` is the cursor (or, with `anyEntry`, merely shown) wholly inside the
// list's visible area. The frame in which that is first seen draws it; a task queued from that
// frame runs once it has been painted. The result is window.__keyToView, a promise of the ms.
const ARM_KEY_TO_VIEW = `
  const [key, prefix, anyEntry] = arguments;
  window.__keyToView = new Promise((resolve) => {
    let pressed = 0;
    const onKey = (event) => {
      if (event.key !== key) return;
      pressed = performance.now();
      window.removeEventListener('keydown', onKey, true);
    };
    window.addEventListener('keydown', onKey, true);
    const look = () => {
      let shown = false;
      const scroller = document.querySelector('.history-scroll');
      if (pressed > 0 && scroller) {
        const area = scroller.getBoundingClientRect();
        for (const item of document.querySelectorAll(anyEntry ? '.history-item' : '.history-item.is-active')) {
          const label = item.querySelector('.item-content')?.getAttribute('aria-label') ?? '';
          const box = item.getBoundingClientRect();
          if (label.startsWith(prefix) && box.height > 0 && box.top >= area.top - 0.5 && box.bottom <= area.bottom + 0.5) shown = true;
        }
      }
      if (shown) setTimeout(() => resolve(performance.now() - pressed), 0);
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });`;

// Counts the page's bridge requests in flight (the bridge posts each command to ipc://localhost/).
const COUNT_REQUESTS = `
  window.__requests = 0;
  const fetch = window.fetch;
  window.fetch = (resource, options) => {
    if (!String(resource).startsWith('ipc://')) return fetch(resource, options);
    window.__requests += 1;
    const reply = fetch(resource, options);
    reply.finally(() => { window.__requests -= 1; }).catch(() => {});
    return reply;
  };`;

// Resolves once no bridge request is in flight and five animation frames in a row came without a
// long gap: what a reload brought has been processed, so it does not fall into the next sample.
const WAIT_QUIET = `
  const done = arguments[0];
  let last = performance.now();
  let calm = 0;
  const tick = (now) => {
    calm = window.__requests === 0 && now - last < 40 ? calm + 1 : 0;
    last = now;
    if (calm >= 5) done(true);
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

async function keyToView(driver, desktop, xKey, key, prefix, anyEntry = false) {
  await driver.executeAsync(WAIT_QUIET);
  await driver.execute(ARM_KEY_TO_VIEW, [key, prefix, anyEntry]);
  await desktop.key(xKey);
  return driver.executeAsync('window.__keyToView.then(arguments[0]);');
}

async function withWorld(desktop, program, name, body) {
  const world = await new World({ desktop, program, artefacts: path.join(root, 'build/e2e-artefacts'), name }).create();
  try {
    return await body(world);
  } finally {
    await world.cleanup();
  }
}

function differingShare(a, b) {
  if (!a || !b || a.length !== b.length) return 1;
  let differing = 0;
  for (let i = 0; i < a.length; i += 4) if (a.readUInt32LE(i) !== b.readUInt32LE(i)) differing += 1;
  return differing / (a.length / 4);
}

// Launch to the history view painted, watched from outside (no automation): the window's pixels
// are sampled from the moment it is mapped; the paint is the first sample that already looks like
// the settled window (a blinking caret aside). A sample's time is when it was taken at the latest.
async function measureStart(desktop, program, runs) {
  const samples = [];
  const mapped = [];
  for (let i = 0; i < runs; i += 1) {
    await withWorld(desktop, program, `start-${i}`, async (world) => {
      await seedHistory(world, 1000);
      const spawned = Date.now();
      world.launch();
      const id = await waitFor('the window to be mapped', async () => (await desktop.windows('Quillmarch', { visible: true }))[0], { interval: 5 });
      mapped.push(Date.now() - spawned);
      const frames = [];
      const until = Date.now() + seconds(6);
      while (Date.now() < until) {
        const pixels = await desktop.pixels(id);
        frames.push({ at: Date.now() - spawned, pixels });
      }
      const settled = frames[frames.length - 1].pixels;
      const first = frames.find((frame) => differingShare(frame.pixels, settled) < 0.002);
      samples.push(first.at);
    });
  }
  console.log(`start to history painted (1,000 entries): median ${ms(median(samples))} [${samples.map((s) => s.toFixed(0)).join(', ')}]; window mapped at median ${ms(median(mapped))}`);
  return median(samples);
}

// Shortcut to the reloaded list painted, window hidden before each press: showing the window
// reloads the history, and a sample ends with the second frame after the page has read the new
// "list_history" answer (the first one painted with it), not with the list it showed before. The
// steps on the way are reported too (medians, from the press): page visible, listing requested,
// its answer's headers and body received, its JSON read.
async function measureToggle(desktop, program, runs) {
  return withWorld(desktop, program, 'toggle', async (world) => {
    await seedHistory(world, 10000);
    const driver = await world.openSession();
    await driver.executeAsync(LIST_PAINTED, [1]);
    await driver.execute(COUNT_LISTINGS);
    const samples = [];
    for (let i = 0; i < runs * 2; i += 1) {
      await desktop.key('super+shift+v');
      await waitFor('the window to hide', async () => !(await world.windowShown()));
      await driver.execute(ARM_LISTING_PAINTED);
      const pressed = Date.now();
      await desktop.key('super+shift+v');
      const marks = await driver.executeAsync('window.__listingPainted.then(arguments[0]);');
      samples.push(Object.fromEntries(Object.entries(marks).map(([name, at]) => [name, at === null ? NaN : at - pressed])));
    }
    const painted = samples.map((s) => s.painted);
    const step = (name) => `${name} ${ms(median(samples.map((s) => s[name])))}`;
    console.log(`toggle to the reloaded list painted (10,000 entries): median ${ms(median(painted))}, p95 ${ms(quantile(painted, 0.95))} [${painted.map((s) => s.toFixed(0)).join(', ')}]`
      + `; on the way: ${['visible', 'requested', 'received', 'body', 'read'].map(step).join(', ')}`);
    return median(painted);
  });
}

// The program with 10,000 entries, its list painted and its window active, and its page counting
// its bridge requests.
async function openLongHistory(world) {
  await seedHistory(world, 10000);
  const driver = await world.openSession();
  await driver.executeAsync(LIST_PAINTED, [1]);
  await driver.execute(COUNT_REQUESTS);
  await world.desktop.activate(await world.mainWindowId());
  return driver;
}

// End on the list's first entry to the last of 10,000 entries painted wholly in view; Home between
// the presses.
async function measureEnd(desktop, program, runs) {
  return withWorld(desktop, program, 'end', async (world) => {
    const driver = await openLongHistory(world);
    const samples = [];
    for (let i = 0; i < runs * 2; i += 1) {
      await desktop.key('Home');
      await waitCursorInView(driver, 'Entry 10000:');
      samples.push(await keyToView(driver, desktop, 'End', 'End', 'Entry 1:'));
      await waitCursorInView(driver, 'Entry 1:');
    }
    console.log(`End to the last entry painted in view (10,000 entries): median ${ms(median(samples))}, p95 ${ms(quantile(samples, 0.95))} [${samples.map((s) => s.toFixed(0)).join(', ')}]`);
    return median(samples);
  });
}

// Escape in the (loaded) settings view to the history list painted with its first entry wholly in
// view, 10,000 entries.
async function measureSettingsReturn(desktop, program, runs) {
  return withWorld(desktop, program, 'settings', async (world) => {
    const driver = await openLongHistory(world);
    const samples = [];
    for (let i = 0; i < runs * 2; i += 1) {
      await openSettings(driver);
      samples.push(await keyToView(driver, desktop, 'Escape', 'Escape', 'Entry 10000:', true));
    }
    console.log(`Settings to the list painted (Escape, 10,000 entries): median ${ms(median(samples))}, p95 ${ms(quantile(samples, 0.95))} [${samples.map((s) => s.toFixed(0)).join(', ')}]`);
    return median(samples);
  });
}

// A second launch toggles the first instance's window: from the second process's start to the
// window unmapped (it was shown) and, the next time, to it mapped again. The window's map and
// unmap events are watched as they happen (xev on the window). Each launch is waited for to end
// before the next.
async function measureSecondLaunch(desktop, program, runs) {
  return withWorld(desktop, program, 'second-launch', async (world) => {
    await world.placeBaseline();
    world.launch(['--background']);
    await world.captureReady();
    // The window exists on the X display once it was first shown.
    await world.launch().waitExit(seconds(15));
    const id = await world.mainWindowId();
    const watcher = world.children.start('xev', 'xev', ['-id', id, '-event', 'structure', '-event', 'property'], { env: desktop.env() });
    const events = [];
    watcher.process.stdout.on('data', (chunk) => {
      const at = Date.now();
      for (const match of chunk.toString('utf8').matchAll(/^(MapNotify|UnmapNotify|PropertyNotify) event/gm)) events.push({ kind: match[1], at });
    });
    // xev watches the window once it reports a change of one of the window's properties.
    await waitFor('xev to watch the window', async () => {
      await run('xprop', ['-id', id, '-f', 'QM_BENCH_PROBE', '8s', '-set', 'QM_BENCH_PROBE', 'x'], { env: desktop.env() });
      return events.some((e) => e.kind === 'PropertyNotify');
    });
    const shown = [];
    const hidden = [];
    for (let i = 0; i < runs; i += 1) {
      for (const [samples, kind] of [[hidden, 'UnmapNotify'], [shown, 'MapNotify']]) {
        const seen = events.length;
        const started = Date.now();
        const second = world.launch();
        const event = await waitFor(`the window's ${kind}`, () => events.slice(seen).find((e) => e.kind === kind), { interval: 2 });
        samples.push(event.at - started);
        const exit = await second.waitExit(seconds(15));
        if (exit.code !== 0) throw new Error(`the second launch ended with ${JSON.stringify(exit)}: ${second.output}`);
      }
    }
    const list = (values) => values.map((v) => v.toFixed(0)).join(', ');
    console.log(`second launch to window shown: median ${ms(median(shown))} [${list(shown)}]; to window hidden: median ${ms(median(hidden))} [${list(hidden)}]`);
    return { shown: median(shown), hidden: median(hidden) };
  });
}

// Copy to row: captured_at is the wall-clock time of the insert; the copy's time is taken just
// before xclip starts, so xclip's own start counts against the program.
async function measureCapture(desktop, program, runs) {
  return withWorld(desktop, program, 'capture', async (world) => {
    await world.placeBaseline();
    world.launch(['--background']);
    await world.captureReady();
    const samples = [];
    for (let i = 0; i < runs * 4; i += 1) {
      const text = `capture sample ${i} ${Math.random()}`;
      const copied = Date.now();
      await desktop.copy(world.children, text);
      const row = await waitFor('the row', async () => (await world.query(`SELECT captured_at FROM clipboard_items WHERE text = '${text}'`))[0], { interval: 20 });
      samples.push(row.captured_at - copied);
      // The next copy starts at a random point of the poll period, as a user's would.
      await sleep(100 + Math.random() * 400);
    }
    console.log(`capture latency (copy to row): median ${ms(median(samples))}, p95 ${ms(quantile(samples, 0.95))} over ${samples.length} copies`);
    return samples;
  });
}

// The window shown once (a normal launch, given three seconds to load and paint its history) and
// hidden by a second launch, then left alone: once what the hiding set off has ended, `spans`
// spans of `idleSeconds` each, one after the other. For each span, the run time of the capture
// thread, of WebKit's memory pressure monitor in the program (the thread "PressureMonitor"), of
// the main thread of the page's process, and of every thread of the program and its web-view
// processes together. Each figure is given as its median over the spans, with the spans' own
// figures, the share of a core over all the spans together (a timer rarer than a span shows there
// and not in the median), and the machine's load at the end of each span.
async function measureIdle(desktop, program, idleSeconds, spans, env) {
  return withWorld(desktop, program, 'idle', async (world) => {
    await seedHistory(world, 1000);
    await world.placeBaseline('x'.repeat(1024 * 1024));
    const launch = world.launch([], { env });
    await world.captureReady();
    await waitFor('the window to be shown', () => world.windowShown(), { timeout: seconds(30) });
    await sleep(3000); // the page loads and paints the history
    // A second launch hides it: the same toggle as the shortcut's, without a key press that a
    // busy desktop may deliver late.
    const second = await world.launch().waitExit(seconds(15));
    if (second.code !== 0) throw new Error(`the second launch ended with ${JSON.stringify(second)}`);
    await waitFor('the window to hide', async () => !(await world.windowShown()));
    // The web view's clean-up after hiding (its collector's helper threads, its vblank monitor,
    // the buffers it no longer draws into) ends within half a minute.
    await sleep(30000);
    const pids = await processTree(launch.pid);
    const names = new Map();
    for (const pid of pids) names.set(pid, await processName(pid));
    const pagePid = pids.find((pid) => names.get(pid).startsWith('WebKitWebProces'));
    const figures = { capture: [], pressure: [], page: [], all: [] };
    const byProcess = new Map(pids.map((pid) => [pid, []]));
    const loads = [];
    for (let span = 0; span < spans; span += 1) {
      const threads = await threadRunTimes(pids, idleSeconds);
      const sum = (keep) => threads.filter(keep).reduce((runMs, thread) => runMs + thread.runMs, 0);
      figures.capture.push(sum((t) => t.pid === launch.pid && t.name.startsWith('quillmarch-capt')));
      figures.pressure.push(sum((t) => t.name === 'PressureMonitor'));
      figures.page.push(sum((t) => t.tid === pagePid));
      figures.all.push(sum(() => true));
      for (const pid of pids) byProcess.get(pid).push(sum((t) => t.pid === pid));
      loads.push((await readFile('/proc/loadavg', 'utf8')).split(' ')[0]);
    }
    const share = (runMs, spanSeconds) => `${((runMs / (spanSeconds * 1000)) * 100).toFixed(3)} % of a core`;
    const allSpans = (values) => values.reduce((sum, value) => sum + value, 0);
    const figure = (values) => `${ms(median(values))} [${values.map((v) => v.toFixed(0)).join(', ')}] = ${share(median(values), idleSeconds)}`
      + `; over all ${spans * idleSeconds} s ${share(allSpans(values), spans * idleSeconds)}`;
    const processes = pids.map((pid) => `${names.get(pid)} ${ms(median(byProcess.get(pid)))}`).join(', ');
    console.log(`idle, the window shown once and hidden (1,000 entries, a 1 MiB text on the clipboard): run time in ${idleSeconds} s, median of ${spans} spans [each span], machine load [${loads.join(', ')}]:`);
    console.log(`  capture thread ${figure(figures.capture)}`);
    console.log(`  memory pressure monitor (PressureMonitor) ${figure(figures.pressure)}`);
    console.log(`  page's process, main thread ${figure(figures.page)}`);
    console.log(`  all processes ${figure(figures.all)} (${processes})`);
    return median(figures.all);
  });
}

async function measureMemory(desktop, program) {
  return withWorld(desktop, program, 'memory', async (world) => {
    await seedHistory(world, 10000);
    const driver = await world.openSession();
    await driver.executeAsync(LIST_PAINTED, [1]);
    await desktop.key('super+shift+v');
    await waitFor('the window to hide', async () => !(await world.windowShown()));
    await sleep(2000);
    const pids = await processTree(world.pid);
    const parts = [];
    for (const pid of pids) parts.push({ name: await processName(pid).catch(() => String(pid)), kib: await rssKiB(pid).catch(() => 0) });
    console.log(`resident memory (10,000 entries, window opened once): program ${mib(parts[0].kib)}; with its web-view processes ${mib(parts.reduce((s, p) => s + p.kib, 0))} (${parts.map((p) => `${p.name} ${mib(p.kib)}`).join(', ')})`);
    return parts[0].kib;
  });
}

// Counts the page's "list_history" answers once their JSON has been read: the bridge's invoke calls
// the global fetch, which this wraps. Returns the count so far. The last listing's marks (epoch ms)
// are kept: its request sent, its answer's headers received, its body received and its JSON read.
const COUNT_LISTINGS = `
  if (!window.__listings) {
    window.__listings = { answered: 0, marks: null };
    const fetchBefore = window.fetch;
    const now = () => performance.timeOrigin + performance.now();
    window.fetch = (input, init) => {
      const listing = String(input).endsWith('/list_history');
      const marks = { requested: now() };
      return fetchBefore(input, init).then((response) => {
        if (listing) {
          marks.received = now();
          // The body is read, then parsed: what json() does, in two steps that are timed apart.
          const text = response.text.bind(response);
          response.json = () => text().then((body) => {
            marks.body = now();
            const value = JSON.parse(body);
            marks.read = now();
            window.__listings.marks = marks;
            window.__listings.answered += 1;
            window.__listings.onAnswer?.();
            return value;
          });
        }
        return response;
      });
    };
  }
  return window.__listings.answered;`;

// Arms a probe in the page (after COUNT_LISTINGS): window.__listingPainted, a promise of the marks
// (epoch ms) of the next "list_history" answer, with when the page became visible and when the
// second animation frame after the answer was read came (the first frame then painted). Frames
// are not drawn while the window is hidden.
const ARM_LISTING_PAINTED = `
  window.__listingPainted = new Promise((resolve) => {
    const now = () => performance.timeOrigin + performance.now();
    let visible = null;
    document.addEventListener('visibilitychange', () => { visible = now(); }, { once: true });
    window.__listings.onAnswer = () => {
      window.__listings.onAnswer = null;
      const marks = window.__listings.marks;
      requestAnimationFrame(() => requestAnimationFrame(() => resolve({ ...marks, visible, painted: now() })));
    };
  });`;

// Resolves once a "list_history" answer after the `after`-th has been read with the page visible,
// and two animation frames have passed since.
const LISTING_PAINTED = `
  const [after, done] = arguments;
  const check = () => {
    if (window.__listings.answered > after && document.visibilityState === 'visible') {
      requestAnimationFrame(() => requestAnimationFrame(() => done(window.__listings.answered)));
    } else {
      setTimeout(check, 10);
    }
  };
  check();`;

// Thirty openings of the window, each by `means` ("shortcut" or "launch", a second launch) and
// each waited for until the history it loads is painted; the window is hidden by the same means
// between them. The program was started showing its window; the openings count from the first
// one after that.
async function measureOpenings(desktop, program, means, env, round) {
  return withWorld(desktop, program, `openings-${means}-${round}`, async (world) => {
    await seedHistory(world, 10000, { textBytes: 1024 });
    const driver = await world.openSession({ env });
    await driver.executeAsync(LIST_PAINTED, [1]);
    await driver.execute(COUNT_LISTINGS);
    const toggle = async () => {
      if (means === 'shortcut') {
        await desktop.key('super+shift+v');
        return;
      }
      const second = world.launch();
      const exit = await second.waitExit(seconds(15));
      if (exit.code !== 0) throw new Error(`a second launch ended with ${JSON.stringify(exit)}: ${second.output}`);
    };
    const rss = {};
    for (let opening = 1; opening <= 30; opening += 1) {
      await toggle();
      await waitFor('the window to hide', async () => !(await world.windowShown()));
      const answered = await driver.execute(COUNT_LISTINGS);
      await toggle();
      await driver.executeAsync(LISTING_PAINTED, [answered]);
      if (opening === 1 || opening === 30) rss[opening] = await settledOpeningRssKiB(world.pid);
    }
    const parts = [];
    for (const pid of await processTree(world.pid)) {
      const name = await processName(pid).catch(() => String(pid));
      const sizes = await setSizesKiB(pid).catch(() => null);
      if (sizes !== null) parts.push({ name, ...sizes });
    }
    return { first: rss[1], last: rss[30], parts };
  });
}

async function reportOpenings(desktop, program, rounds, means, env) {
  const series = Object.fromEntries(means.map((name) => [name, []]));
  // Rounds interleave the two means, so that a busy spell of the machine does not fall on one.
  for (let round = 0; round < rounds; round += 1) {
    for (const name of means) series[name].push(await measureOpenings(desktop, program, name, env, round));
  }
  const list = (values) => `[${values.map((v) => (v / 1024).toFixed(0)).join(', ')}]`;
  // A figure of the program and its web-view processes, in each round: all together, then by
  // process name (processes of the same name added up).
  const figure = (samples, key) => {
    const sum = (parts) => parts.reduce((total, part) => total + part[key], 0);
    const names = [...new Set(samples.flatMap((s) => s.parts.map((part) => part.name)))];
    const byName = names.map((name) => {
      const values = samples.map((s) => sum(s.parts.filter((part) => part.name === name)));
      return `${name} ${mib(median(values))} ${list(values)}`;
    });
    const all = samples.map((s) => sum(s.parts));
    return `all ${mib(median(all))} ${list(all)} (${byName.join(', ')})`;
  };
  for (const [name, samples] of Object.entries(series)) {
    console.log(`openings by ${name === 'shortcut' ? 'the shortcut' : 'a second launch'} (10,000 texts of 1 KiB, medians of ${rounds}):`
      + ` program RSS after the 1st ${mib(median(samples.map((s) => s.first)))} ${list(samples.map((s) => s.first))},`
      + ` after the 30th ${mib(median(samples.map((s) => s.last)))} ${list(samples.map((s) => s.last))},`
      + ` growth ${mib(median(samples.map((s) => s.last - s.first)))}`);
    console.log(`  after the 30th: PSS ${figure(samples, 'pss')}`);
    console.log(`  after the 30th: USS ${figure(samples, 'uss')}`);
  }
}

// The command benchmark's figure for "list_history" (dispatch to the answered JSON), beside the
// program in the release build.
async function measureListing(program, runs) {
  const bench = path.join(path.dirname(program), 'bench', 'commands_bench');
  const { code, stdout, stderr } = await run(bench, [
    '--benchmark_filter=^BM_ListHistoryCommand/',
    `--benchmark_repetitions=${runs}`,
    '--benchmark_report_aggregates_only=true',
    '--benchmark_format=json',
  ], { timeout: seconds(600) });
  if (code !== 0) throw new Error(`${bench} exited with ${code}: ${stderr}`);
  const result = JSON.parse(stdout).benchmarks.find((b) => b.aggregate_name === 'median');
  console.log(`"list_history" as a command (10,000 texts of 1 KiB, ${(result.json_bytes / 1e6).toFixed(1)} MB of JSON): median ${ms(result.real_time)} over ${runs} repetitions`);
  return result.real_time;
}

const options = parseArgs(process.argv.slice(2));
measureOnDesktop(async (desktop) => {
  const want = (name) => options.only === null || options.only === name;
  if (want('start')) await measureStart(desktop, options.program, options.runs);
  if (want('toggle')) await measureToggle(desktop, options.program, options.runs);
  if (want('end')) await measureEnd(desktop, options.program, options.runs);
  if (want('settings')) await measureSettingsReturn(desktop, options.program, options.runs);
  if (want('second-launch')) await measureSecondLaunch(desktop, options.program, Math.max(options.runs, 10));
  if (want('capture')) await measureCapture(desktop, options.program, options.runs);
  if (want('idle')) await measureIdle(desktop, options.program, options.idleSeconds, options.idleSpans, options.env);
  if (want('memory')) await measureMemory(desktop, options.program);
  if (want('openings')) await reportOpenings(desktop, options.program, options.rounds, options.means, options.env);
  if (want('listing')) await measureListing(options.program, options.runs);
});
