// Per-file browser set-up shared by the browser test files.
import { afterAll, afterEach, beforeAll } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, openPage, startServer, type OpenOptions } from './harness';
import type { StaticServer } from './server';

export function useBrowser() {
  let browser: Browser;
  let server: StaticServer;
  let page: Page | undefined;
  beforeAll(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  afterEach(async () => {
    await page?.context().close();
    page = undefined;
  });
  return async (options: OpenOptions = {}): Promise<Page> => {
    page = await openPage(browser, server.url, options);
    return page;
  };
}
