// Shared set-up of the browser tests: the built page, the static server, Debian's chromium and the fake bridge.
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { serveDirectory, type StaticServer } from './server';

const here = dirname(fileURLToPath(import.meta.url));
export const webRoot = join(here, '..');
export const distDir = join(webRoot, 'dist');
export const resultsDir = join(webRoot, 'test-results');
const fakeBridge = readFileSync(join(here, 'fake-bridge.js'), 'utf8');

export const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export async function launchBrowser(): Promise<Browser> {
  // playwright-core starts chromium with a fresh temporary --user-data-dir of its own.
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
}

export async function startServer(): Promise<StaticServer> {
  if (!existsSync(join(distDir, 'index.html'))) throw new Error('web/dist is missing: run npm run build first');
  return serveDirectory(distDir);
}

export interface FakeOptions {
  history?: unknown[];
  settings?: Record<string, unknown>;
  retention?: Record<string, unknown>;
  autostart?: boolean;
  capture?: Record<string, unknown>;
  script?: Record<string, unknown>;
}

export interface OpenOptions extends FakeOptions {
  width?: number;
  height?: number;
  userAgent?: string;
  reducedMotion?: 'reduce' | 'no-preference';
  /** Wait for this many list items (default: the number of history entries, when any). */
  waitForItems?: number;
  /**
   * Serve the image entries' thumbnails from the page's origin, each answered after this delay:
   * an image of the entry's proportions, at most 160 px on its longer side.
   */
  thumbnailDelayMs?: number;
  /**
   * Install Playwright's fake clock before the page loads. Its time runs as the real one until the
   * test calls pauseClock; from then on timers fire only as the test moves it on (page.clock.runFor).
   */
  clock?: boolean;
}

export const THUMBNAIL_PATH = '/thumbs/';

/** Thumbnail route: the entries' thumbnail paths to their sizes, answered late. */
async function serveThumbnails(context: BrowserContext, history: unknown[], delayMs: number): Promise<void> {
  const sizes = new Map<string, { width: number; height: number }>();
  for (const entry of history as { thumbnailPath?: string | null; width?: number; height?: number }[]) {
    if (entry.thumbnailPath && entry.width && entry.height) sizes.set(entry.thumbnailPath, { width: entry.width, height: entry.height });
  }
  await context.route(`**${THUMBNAIL_PATH}**`, async (route) => {
    const path = decodeURIComponent(new URL(route.request().url()).pathname.slice(THUMBNAIL_PATH.length));
    const size = sizes.get(path);
    if (!size) return route.fulfill({ status: 404 });
    await sleep(delayMs);
    const scale = Math.min(1, 160 / Math.max(size.width, size.height));
    const width = Math.max(1, Math.round(size.width * scale));
    const height = Math.max(1, Math.round(size.height * scale));
    const body = `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}"><rect width="100%" height="100%" fill="#5a7"/></svg>`;
    await route.fulfill({ status: 200, contentType: 'image/svg+xml', body }).catch(() => undefined);
  });
}

export async function openPage(browser: Browser, url: string, options: OpenOptions = {}): Promise<Page> {
  const context = await browser.newContext({
    viewport: { width: options.width ?? 460, height: options.height ?? 520 },
    userAgent: options.userAgent,
    reducedMotion: options.reducedMotion ?? 'reduce',
    locale: 'en-US',
  });
  context.setDefaultTimeout(5_000);
  if (options.clock) await context.clock.install();
  if (options.thumbnailDelayMs !== undefined) await serveThumbnails(context, options.history ?? [], options.thumbnailDelayMs);
  const page = await context.newPage();
  await page.addInitScript({ content: fakeBridge });
  const config = {
    history: options.history,
    settings: options.settings,
    retention: options.retention,
    autostart: options.autostart,
    capture: options.capture,
    script: options.script ?? {},
    thumbnails: options.thumbnailDelayMs !== undefined ? THUMBNAIL_PATH : undefined,
  };
  await page.addInitScript((cfg) => {
    const fake = (window as unknown as { __fake: any }).__fake;
    for (const key of ['history', 'settings', 'retention', 'autostart', 'capture'] as const) {
      if (cfg[key] !== undefined) fake.data[key] = cfg[key];
    }
    fake.script = cfg.script;
    if (cfg.thumbnails) fake.assetBase = location.origin + cfg.thumbnails;
  }, config);
  const violations: string[] = [];
  page.on('console', (message) => {
    if (message.type() === 'error') violations.push(message.text());
  });
  (page as Page & { consoleErrors?: string[] }).consoleErrors = violations;
  await page.goto(url);
  // the stylesheet has applied (the module script may run before it has loaded)
  await page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue('--color-surface').trim() !== '');
  const expected = options.waitForItems ?? (options.history?.length ? Math.min(options.history.length, 1) : 0);
  if (expected > 0) await page.locator('.history-item').first().waitFor();
  else await page.locator('.workspace').waitFor();
  return page;
}

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(resultsDir, { recursive: true });
  await page.screenshot({ path: join(resultsDir, `${name}.png`) });
}

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

/** Calls of the program's commands, without the event plug-in's registrations. */
export async function calls(page: Page, filter?: (c: Call) => boolean): Promise<Call[]> {
  const all = (await page.evaluate(() => (window as any).__fake.calls.map((c: any) => ({ cmd: c.cmd, args: c.args })))) as Call[];
  return all.filter((c) => !c.cmd.startsWith('plugin:event|')).filter(filter ?? (() => true));
}

export async function names(page: Page, filter?: (c: Call) => boolean): Promise<string[]> {
  return (await calls(page, filter)).map((c) => c.cmd);
}

export async function clearCalls(page: Page): Promise<void> {
  await page.evaluate(() => {
    (window as any).__fake.calls.length = 0;
  });
}

export async function emit(page: Page, event: string, payload: unknown = null): Promise<void> {
  await page.evaluate(([e, p]) => (window as any).__fake.emit(e, p), [event, payload] as const);
}

export async function setScript(page: Page, cmd: string, behaviour: unknown): Promise<void> {
  await page.evaluate(([c, b]) => {
    (window as any).__fake.script[c as string] = b;
  }, [cmd, behaviour] as const);
}

export async function release(page: Page, cmd: string, outcome?: unknown): Promise<boolean> {
  return page.evaluate(([c, o]) => (window as any).__fake.release(c, o), [cmd, outcome] as const);
}

const BASE_TIME = Date.now();

export function textEntry(index: number, text: string, extra: Record<string, unknown> = {}) {
  const id = `00000000-0000-4000-8000-${String(index).padStart(12, '0')}`;
  return {
    id,
    kind: 'text',
    text,
    hash: 'h'.repeat(64),
    createdAt: BASE_TIME - index * 60_000,
    capturedAt: BASE_TIME - index * 60_000,
    lastUsedAt: null,
    imagePath: null,
    thumbnailPath: null,
    width: null,
    height: null,
    pinned: false,
    ...extra,
  };
}

export function imageEntry(index: number, width: number, height: number, extra: Record<string, unknown> = {}) {
  const id = `00000000-0000-4000-8000-${String(index).padStart(12, '0')}`;
  return {
    id,
    kind: 'image',
    text: null,
    hash: 'i'.repeat(64),
    createdAt: BASE_TIME - index * 60_000,
    capturedAt: BASE_TIME - index * 60_000,
    lastUsedAt: null,
    imagePath: `/data/history.images/${index}.png`,
    thumbnailPath: `/data/history.images/${index}-thumb.png`,
    width,
    height,
    pinned: false,
    ...extra,
  };
}

export function entryId(index: number): string {
  return `00000000-0000-4000-8000-${String(index).padStart(12, '0')}`;
}

/** The texts of the visible entries, in order. */
export async function listTexts(page: Page): Promise<string[]> {
  return page.locator('.history-item .item-content').evaluateAll((els) => els.map((el) => el.getAttribute('aria-label') ?? ''));
}

export const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

/** Waits until the page has called `cmd` at least `count` times in all. */
export async function waitForCalls(page: Page, cmd: string, count = 1): Promise<void> {
  await page.waitForFunction(
    ([c, n]) => (window as any).__fake.calls.filter((call: any) => call.cmd === c).length >= n,
    [cmd, count] as const,
  );
}

/**
 * Checks that something does not happen: `probe` must keep returning true for `duration` ms, and
 * the first false fails at once.
 */
export async function holdsFor(description: string, probe: () => Promise<boolean>, duration = 200): Promise<void> {
  const end = Date.now() + duration;
  while (Date.now() < end) {
    if (!(await probe())) throw new Error(`no longer true: ${description}`);
    await sleep(20);
  }
}

/**
 * Stops the page's fake clock (the `clock` option) at its present time. A pause must lie ahead of
 * the clock, which keeps running while the request travels: when it has overtaken the time asked
 * for, ask again.
 */
export async function pauseClock(page: Page): Promise<void> {
  for (;;) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 20);
      return;
    } catch (error) {
      if (!String(error).includes('to the past')) throw error;
    }
  }
}

/** Console errors the page logged so far (security-policy violations, React errors). */
export function consoleErrors(page: Page): string[] {
  return (page as Page & { consoleErrors?: string[] }).consoleErrors ?? [];
}
