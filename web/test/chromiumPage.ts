// One Debian Chromium per test file, driven through playwright-core, and a fresh page per test.
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach } from 'vitest';

/** Launches the browser for this file and hands each test a new page (after `onPage` prepared it). */
export function openChromiumPages(onPage: (page: Page) => void | Promise<void>): void {
  let browser: Browser | undefined;
  let page: Page | undefined;
  beforeAll(async () => {
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      // Root cannot use Chromium's own sandbox; the suite runs in a loopback-only namespace.
      args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
    });
  });
  afterAll(async () => {
    await browser?.close();
  });
  beforeEach(async () => {
    await page?.close();
    page = await browser!.newPage();
    await onPage(page);
  });
}
