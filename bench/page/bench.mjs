// Page benchmark (run with `npm --prefix web run bench`): the built page in Debian's chromium with the
// fake bridge of the browser tests, at 460 x 520.
//  1. time from the first "list_history" answer to the painted list, 500 and 10,000 text entries;
//  2. at 10,000 entries (all texts, and one image in five): keydown of End, Home, Shift+End and a
//     page-sized jump to the frame in which the cursor (or the new page of rows) is painted in view;
//  3. scrolling the whole 10,000-entry list with the mouse wheel, 240 px per event: the longest frame
//     (gap between two animation frames) and the long tasks;
//  4. at 10,000 entries, time from a typed character to the updated, painted list, and how long the
//     main thread blocks input while typing (Event Timing durations and long tasks).
// "Painted": the probes look at the page in each animation frame; the frame in which the awaited
// state is first seen draws it, and a task queued from that frame runs once it has been painted.
// Targets: 500 entries painted in <= 60 ms, 10,000 in <= 100 ms; every jump <= 50 ms; no frame over
// 50 ms while wheel-scrolling; typing never blocks input for more than 50 ms.
// BENCH_RUNS (default 5) sets the runs per figure; BENCH_ONLY=paint,jump,wheel,typing picks parts;
// BENCH_DIST names another build folder than web/dist.
import { readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '..', '..', 'web');
const require = createRequire(join(web, 'package.json'));
const { chromium } = require('playwright-core');
const dist = process.env.BENCH_DIST ?? join(web, 'dist');
const fakeBridge = readFileSync(join(web, 'e2e', 'fake-bridge.js'), 'utf8');
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const ONLY = new Set((process.env.BENCH_ONLY ?? 'paint,jump,wheel,typing').split(','));

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const server = createServer(async (req, res) => {
  try {
    let path = new URL(req.url ?? '/', 'http://x').pathname;
    if (path === '/') path = '/index.html';
    const file = normalize(join(dist, path));
    if (!file.startsWith(dist)) throw new Error('outside');
    const body = await readFile(file);
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(body);
  } catch {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const url = `http://127.0.0.1:${server.address().port}/`;

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  headless: true,
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    // PageDown and wheel steps then move at once: the figures time the page's work, not the
    // browser's scroll animation
    '--disable-smooth-scrolling',
  ],
});

const WORDS = ['alpha', 'bravo', 'charlie', 'delta', 'echo', 'foxtrot', 'golf', 'hotel', 'india', 'juliet', 'kilo', 'lima'];
const idOf = (i) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;

/** n entries, the first three pinned; with imageEvery, every such entry is an image of varying size. */
function history(n, imageEvery = 0) {
  const now = Date.now();
  return Array.from({ length: n }, (_, i) => {
    const base = { id: idOf(i), hash: 'h'.repeat(64), createdAt: now - i * 1000, capturedAt: now - i * 1000, lastUsedAt: null, pinned: i < 3 };
    if (imageEvery > 0 && i % imageEvery === imageEvery - 1) {
      const width = 200 + ((i * 37) % 1800);
      const height = 100 + ((i * 53) % 1200);
      return { ...base, kind: 'image', text: null, imagePath: `/data/history.images/${i}.png`, thumbnailPath: `/data/history.images/${i}-thumb.png`, width, height };
    }
    const words = Array.from({ length: 8 + (i % 5) * 6 }, (_, k) => WORDS[(i * 7 + k * 3) % WORDS.length]).join(' ');
    return { ...base, kind: 'text', text: `Entry ${i}: ${words}`, imagePath: null, thumbnailPath: null, width: null, height: null };
  });
}

async function newPage() {
  const context = await browser.newContext({ viewport: { width: 460, height: 520 }, reducedMotion: 'no-preference' });
  const page = await context.newPage();
  await page.addInitScript({ content: fakeBridge });
  await page.addInitScript(() => {
    window.__fake.script.list_history = { hold: true };
  });
  await page.goto(url);
  await page.waitForFunction(() => window.__fake.held.some((h) => h.cmd === 'list_history'));
  return page;
}

/**
 * Releases the held "list_history" with the entries; ms until the list (the status bar reads n
 * entries and the entries in view are drawn) is committed and the next frame painted.
 */
async function paintTime(page, entries) {
  return page.evaluate(async (list) => {
    return new Promise((resolve) => {
      const n = list.length;
      const t0 = performance.now();
      window.__fake.release('list_history', { value: list });
      const check = () => {
        const status = document.querySelector('.statusbar > span')?.textContent;
        if (status === `${n} entries` && document.querySelectorAll('.history-item').length > 0) {
          // check runs in the animation frame that draws this state: the browser paints it after the
          // frame's callbacks, then runs the task
          setTimeout(() => resolve(performance.now() - t0), 0);
        } else {
          requestAnimationFrame(check);
        }
      };
      check();
    });
  }, entries);
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return {
    median: sorted[Math.floor(sorted.length / 2)],
    min: sorted[0],
    max: sorted[sorted.length - 1],
  };
};
const fmt = (s) => `median ${s.median.toFixed(1)} ms, min ${s.min.toFixed(1)} ms, max ${s.max.toFixed(1)} ms`;

/**
 * Arms a probe, presses the key and returns ms from its keydown to the painted frame in which
 * `want` holds: "cursor" = the entry with the given id is the cursor and lies wholly inside the
 * scroll container; "rows" = entries cover the scroll container's visible area.
 */
async function timeKey(page, key, want) {
  await page.evaluate((w) => {
    window.__armed = new Promise((resolve) => {
      let t0 = 0;
      const onKey = (event) => {
        // Shift+End arrives as two key presses: time from the End one
        if (['Shift', 'Control', 'Alt', 'Meta'].includes(event.key)) return;
        t0 = performance.now();
        window.removeEventListener('keydown', onKey, true);
      };
      window.addEventListener('keydown', onKey, true);
      const scroller = document.querySelector('.history-scroll');
      const inView = (el) => {
        const a = el.getBoundingClientRect();
        const b = scroller.getBoundingClientRect();
        return a.top >= b.top - 1 && a.bottom <= b.bottom + 1 && a.height > 0;
      };
      const done = () => {
        if (w.kind === 'cursor') {
          const body = document.getElementById(`entry-${w.id}`);
          const item = body?.closest('.history-item');
          return Boolean(item && item.classList.contains('is-active') && inView(item));
        }
        const b = scroller.getBoundingClientRect();
        const probes = [b.top + 4, b.top + b.height / 2, b.bottom - 4];
        return scroller.scrollTop >= w.minScroll && probes.every((y) => document.elementFromPoint(b.left + b.width / 2, y)?.closest('.history-item, .history-list'));
      };
      const poll = () => {
        // in view in this animation frame: painted after its callbacks, before the task runs
        if (t0 > 0 && done()) setTimeout(() => resolve(performance.now() - t0), 0);
        else requestAnimationFrame(poll);
      };
      poll();
    });
  }, want);
  await page.keyboard.press(key);
  return page.evaluate(() => window.__armed);
}

const results = {};

if (ONLY.has('paint')) {
  for (const n of [500, 10_000]) {
    const entries = history(n);
    const times = [];
    for (let run = 0; run < RUNS; run++) {
      const page = await newPage();
      times.push(await paintTime(page, entries));
      await page.context().close();
    }
    results[`paint${n}`] = stats(times);
    console.log(`list_history answer → painted list, ${n} entries (${RUNS} runs): ${fmt(results[`paint${n}`])}`);
  }
}

// Keyboard jumps at 10,000 entries.
if (ONLY.has('jump')) {
  const jumps = {};
  for (const [label, imageEvery] of [['texts', 0], ['one image in five', 5]]) {
    const entries = history(10_000, imageEvery);
    const last = entries[entries.length - 1].id;
    const first = entries[0].id;
    const series = { End: [], Home: [], 'Shift+End': [], PageDown: [] };
    for (let run = 0; run < Math.min(RUNS, 3); run++) {
      const page = await newPage();
      await paintTime(page, entries);
      await page.waitForTimeout(200);
      series.End.push(await timeKey(page, 'End', { kind: 'cursor', id: last }));
      await page.waitForTimeout(200);
      series.Home.push(await timeKey(page, 'Home', { kind: 'cursor', id: first }));
      await page.waitForTimeout(200);
      series['Shift+End'].push(await timeKey(page, 'Shift+End', { kind: 'cursor', id: last }));
      await page.waitForTimeout(200);
      await timeKey(page, 'Home', { kind: 'cursor', id: first });
      await page.waitForTimeout(200);
      // a page-sized jump: PageDown on a focused entry scrolls the list by one page
      await page.locator('.history-item .item-content').first().focus();
      for (let k = 0; k < 5; k++) {
        const minScroll = await page.evaluate(() => {
          const s = document.querySelector('.history-scroll');
          return s.scrollTop + s.clientHeight / 2;
        });
        series.PageDown.push(await timeKey(page, 'PageDown', { kind: 'rows', minScroll }));
        await page.waitForTimeout(100);
      }
      await page.context().close();
    }
    for (const [key, values] of Object.entries(series)) {
      jumps[`${label}: ${key}`] = stats(values);
      console.log(`10,000 entries (${label}), ${key}: keydown → painted in view: ${fmt(jumps[`${label}: ${key}`])}`);
    }
  }
  results.jumps = jumps;
}

// Wheel scrolling the whole 10,000-entry list: events of two notches of the wheel (240 px) each,
// landing at once (smooth scrolling is off).
const WHEEL_STEP = 240;
if (ONLY.has('wheel')) {
  const worst = [];
  for (const [label, imageEvery] of [['texts', 0], ['one image in five', 5]]) {
    const page = await newPage();
    await paintTime(page, history(10_000, imageEvery));
    const box = await page.locator('.history-scroll').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.evaluate(() => {
      window.__frames = { last: 0, longest: 0, count: 0, run: true };
      window.__longTasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__longTasks.push(e.duration);
      }).observe({ type: 'longtask', buffered: false });
      const tick = (t) => {
        const f = window.__frames;
        if (f.last > 0) f.longest = Math.max(f.longest, t - f.last);
        f.last = t;
        f.count++;
        if (f.run) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    const t0 = Date.now();
    let atEnd = false;
    while (!atEnd && Date.now() - t0 < 240_000) {
      // events as fast as the browser takes them, as from a quickly turned wheel; the browser may
      // fold several into one frame
      for (let i = 0; i < 10; i++) await page.mouse.wheel(0, WHEEL_STEP);
      atEnd = await page.evaluate(
        () =>
          new Promise((resolve) =>
            requestAnimationFrame(() => {
              const s = document.querySelector('.history-scroll');
              resolve(s.scrollTop + s.clientHeight >= s.scrollHeight - 2 && Boolean(document.getElementById('entry-00000000-0000-4000-8000-000000009999')));
            }),
          ),
      );
    }
    const seconds = (Date.now() - t0) / 1000;
    const { frames, longTasks, reached } = await page.evaluate(() => {
      window.__frames.run = false;
      const ids = [...document.querySelectorAll('.history-item .item-content')].map((el) => el.id);
      return { frames: window.__frames, longTasks: window.__longTasks, reached: ids.includes('entry-00000000-0000-4000-8000-000000009999') };
    });
    worst.push(frames.longest, ...longTasks);
    console.log(
      `wheel-scrolling 10,000 entries (${label}) to the end: ${reached ? 'reached' : 'NOT reached'} in ${seconds.toFixed(1)} s, ` +
        `longest frame ${frames.longest.toFixed(0)} ms over ${frames.count} frames, ` +
        `long tasks: ${longTasks.length ? `${longTasks.length}, longest ${Math.max(...longTasks).toFixed(0)} ms` : 'none'}`,
    );
    await page.context().close();
  }
  results.wheelWorst = Math.max(...worst);
}

// Typing at 10,000 entries.
if (ONLY.has('typing')) {
  const entries = history(10_000);
  const page = await newPage();
  await paintTime(page, entries);
  await page.evaluate(() => {
    window.__events = [];
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__events.push({ name: e.name, duration: e.duration, delay: e.processingStart - e.startTime });
    }).observe({ type: 'event', durationThreshold: 16, buffered: false });
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longTasks.push(e.duration);
    }).observe({ type: 'longtask', buffered: false });
  });
  await page.getByLabel('Search clipboard history').focus();
  const query = 'entry 9876';
  const updates = [];
  for (let i = 0; i < query.length; i++) {
    const typed = query.slice(0, i + 1).toLowerCase();
    const terms = typed.split(/\s+/).filter(Boolean);
    const expected = entries.filter((e) => terms.every((t) => e.text.toLowerCase().includes(t))).length;
    await page.evaluate((count) => {
      window.__armed = new Promise((resolve) => {
        let t0 = 0;
        const onKey = () => {
          t0 = performance.now();
          window.removeEventListener('keydown', onKey, true);
        };
        window.addEventListener('keydown', onKey, true);
        const label = `${count} ${count === 1 ? 'entry' : 'entries'}`;
        const check = () => {
          const text = document.querySelector('.statusbar > span')?.textContent;
          if (t0 > 0 && text === label) setTimeout(() => resolve(performance.now() - t0), 0);
          else requestAnimationFrame(check);
        };
        check();
      });
    }, expected);
    await page.keyboard.type(query[i]);
    updates.push(await page.evaluate(() => window.__armed));
    await page.waitForTimeout(120);
  }
  results.typeToList = stats(updates);
  console.log(`typed character → updated list, 10,000 entries (query "${query}", one key at a time): ${fmt(results.typeToList)}`);
  console.log(`  per key: ${updates.map((t) => t.toFixed(0)).join(', ')} ms`);

  // a burst of typing without pauses, then deleting it again
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Backspace');
  await page.waitForTimeout(500);
  await page.evaluate(() => {
    window.__events.length = 0;
    window.__longTasks.length = 0;
  });
  await page.keyboard.type('lima kilo 12', { delay: 30 });
  for (let i = 0; i < 12; i++) await page.keyboard.press('Backspace', { delay: 10 });
  await page.waitForTimeout(1500);
  const { events, longTasks } = await page.evaluate(() => ({ events: window.__events, longTasks: window.__longTasks }));
  const keyEvents = events.filter((e) => /key|input/.test(e.name));
  const worstEvent = keyEvents.reduce((m, e) => Math.max(m, e.duration), 0);
  const worstDelay = keyEvents.reduce((m, e) => Math.max(m, e.delay), 0);
  results.burst = { worstEvent, worstDelay, longTasks };
  console.log(
    `typing burst at 10,000 entries (24 keys): longest key/input event ${worstEvent.toFixed(0)} ms (Event Timing, incl. next paint; ` +
      `0 = none over 16 ms), longest input delay ${worstDelay.toFixed(1)} ms, long tasks: ${longTasks.length ? longTasks.map((t) => t.toFixed(0)).join(', ') + ' ms' : 'none'}`,
  );
  await page.context().close();
}

await browser.close();
server.close();

const verdict = (ok) => (ok ? 'met' : 'MISSED');
console.log('');
if (results.paint500) console.log(`target 500 entries painted <= 60 ms: ${verdict(results.paint500.median <= 60)} (median ${results.paint500.median.toFixed(1)} ms)`);
if (results.paint10000) console.log(`target 10,000 entries painted <= 100 ms: ${verdict(results.paint10000.median <= 100)} (median ${results.paint10000.median.toFixed(1)} ms)`);
if (results.jumps) {
  const worstJump = Math.max(...Object.values(results.jumps).map((s) => s.median));
  console.log(`target every jump at 10,000 entries <= 50 ms: ${verdict(worstJump <= 50)} (worst median ${worstJump.toFixed(1)} ms)`);
}
if (results.wheelWorst !== undefined) console.log(`target no frame over 50 ms while wheel-scrolling: ${verdict(results.wheelWorst <= 50)} (worst ${results.wheelWorst.toFixed(0)} ms)`);
if (results.burst) {
  // Input is blocked while the main thread runs a task: no task over 50 ms (Long Tasks) and no key or
  // input event that waited more than 50 ms for the main thread (Event Timing input delay).
  const okTyping = results.burst.longTasks.length === 0 && results.burst.worstDelay <= 50;
  console.log(`target typing blocks input <= 50 ms at 10,000 entries: ${verdict(okTyping)}`);
}
