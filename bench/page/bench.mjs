// Page benchmark (run with `npm --prefix web run bench`): the built page in Debian's chromium with the
// fake bridge of the browser tests.
//  1. time from the first "list_history" answer to the painted list, 500 and 10,000 text entries;
//  2. at 10,000 entries, time from a typed character to the updated, painted list, and how long the
//     main thread blocks input while typing (Event Timing durations and long tasks).
// Targets: 500 entries painted in <= 150 ms; typing never blocks input for more than 50 ms.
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
const dist = join(web, 'dist');
const fakeBridge = readFileSync(join(web, 'e2e', 'fake-bridge.js'), 'utf8');
const RUNS = Number(process.env.BENCH_RUNS ?? 5);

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
  ],
});

const WORDS = ['alpha', 'bravo', 'charlie', 'delta', 'echo', 'foxtrot', 'golf', 'hotel', 'india', 'juliet', 'kilo', 'lima'];
function history(n) {
  const now = Date.now();
  return Array.from({ length: n }, (_, i) => {
    const words = Array.from({ length: 8 }, (_, k) => WORDS[(i * 7 + k * 3) % WORDS.length]).join(' ');
    return {
      id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
      kind: 'text',
      text: `Entry ${i}: ${words}`,
      hash: 'h'.repeat(64),
      createdAt: now - i * 1000,
      capturedAt: now - i * 1000,
      lastUsedAt: null,
      imagePath: null,
      thumbnailPath: null,
      width: null,
      height: null,
      pinned: i < 3,
    };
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
 * Releases the held "list_history" with n entries; ms until the list (the status bar reads n entries
 * and the entries in view are drawn) is committed and the next frame painted. The page mounts the
 * first 64 entries of a long list and more as the list is scrolled.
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
          // the frame in which the list is drawn: after this rAF the browser paints, then the task runs
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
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

const results = {};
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
  if (n === 10_000) {
    // scrolling to the end mounts the rest page by page; time to reach the last entry
    const page = await newPage();
    await paintTime(page, entries);
    const ms = await page.evaluate(async () => {
      const t0 = performance.now();
      const scroll = document.querySelector('.history-scroll');
      let longest = 0;
      while (document.querySelectorAll('.history-item').length < 10_000) {
        const t = performance.now();
        scroll.scrollTop = scroll.scrollHeight;
        scroll.dispatchEvent(new Event('scroll'));
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        longest = Math.max(longest, performance.now() - t);
      }
      return { total: performance.now() - t0, longest };
    });
    console.log(`  scrolling to the end of 10,000 entries (mounting page by page): ${ms.total.toFixed(0)} ms in all, longest step ${ms.longest.toFixed(0)} ms`);
    await page.context().close();
  }
}

// Typing at 10,000 entries.
{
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
          if (t0 > 0 && text === label) requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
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

const ok500 = results.paint500.median <= 150;
// Input is blocked while the main thread runs a task: no task over 50 ms (Long Tasks) and no key or
// input event that waited more than 50 ms for the main thread (Event Timing input delay).
const okTyping = results.burst.longTasks.length === 0 && results.burst.worstDelay <= 50;
console.log(`\ntarget 500 entries painted <= 150 ms: ${ok500 ? 'met' : 'MISSED'} (median ${results.paint500.median.toFixed(1)} ms)`);
console.log(`target typing blocks input <= 50 ms at 10,000 entries: ${okTyping ? 'met' : 'MISSED'}`);
