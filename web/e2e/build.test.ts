// The built page: one document, one script module, one stylesheet, nothing inline; its styles in a browser.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { consoleErrors, distDir, imageEntry, textEntry } from './harness';
import { useBrowser } from './setup';

const open = useBrowser();

describe('build output', () => {
  test('exactly one document, one script and one stylesheet', () => {
    const top = readdirSync(distDir).sort();
    expect(top).toEqual(['assets', 'index.html']);
    const assets = readdirSync(join(distDir, 'assets')).sort((a, b) => a.split('.').pop()!.localeCompare(b.split('.').pop()!));
    expect(assets).toHaveLength(2);
    expect(assets[0]).toMatch(/^index-[\w-]+\.css$/);
    expect(assets[1]).toMatch(/^index-[\w-]+\.js$/);
    const html = readFileSync(join(distDir, 'index.html'), 'utf8');
    expect(html).toMatch(/^<!doctype html>/i);
    expect(html).toContain('<html lang="en">');
    expect(html).toContain('<meta charset="UTF-8" />');
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0" />');
    expect(html).toContain('<title>Quillmarch</title>');
    expect(html).toContain(`<script type="module" crossorigin src="/assets/${assets[1]}"></script>`);
    expect(html).toContain(`<link rel="stylesheet" crossorigin href="/assets/${assets[0]}">`);
    expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
    expect(html.match(/<script/g)).toHaveLength(1);
    expect(html).not.toContain('<style');
    expect(html).not.toContain('style=');
    expect(html).not.toContain('<noscript');
    const js = readFileSync(join(distDir, 'assets', assets[1]), 'utf8');
    expect(js).not.toMatch(/sourceMappingURL/);
    expect(js).not.toMatch(/\bimport\(/);
  });

  test('the stylesheet: base layer, then theme layer with the seven tokens, then unlayered rules', () => {
    const name = readdirSync(join(distDir, 'assets')).find((f) => f.endsWith('.css'))!;
    const css = readFileSync(join(distDir, 'assets', name), 'utf8');
    const base = css.indexOf('@layer base');
    const theme = css.indexOf('@layer theme');
    expect(base).toBeGreaterThanOrEqual(0);
    expect(theme).toBeGreaterThan(base);
    for (const token of ['surface:#202226', 'raised:#292c31', 'hover:#30343b', 'line:#3a3e45', 'ink:#f0f1f3', 'muted:#acb1bb', 'accent:#adc9ff']) {
      expect(css).toContain(`--color-${token}`);
    }
    expect(css).toMatch(/@container history \((min-width:\s?720px|width\s?>=\s?720px)\)/);
    expect(css).toContain('history-enter');
    expect(css).toMatch(/prefers-reduced-motion:\s?reduce/);
  });
});

describe('styles in the browser', () => {
  test('tokens, fonts, hidden scroll bars, reduced motion, disabled buttons; no console errors under the security policy', async () => {
    const history = Array.from({ length: 40 }, (_, i) => textEntry(i + 1, `entry ${i + 1}`));
    const p = await open({ history: [imageEntry(100, 20, 10), ...history], reducedMotion: 'reduce' });
    const root = await p.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      return {
        surface: s.getPropertyValue('--color-surface').trim(),
        accent: s.getPropertyValue('--color-accent').trim(),
        font: s.fontFamily,
        size: s.fontSize,
        scheme: s.colorScheme,
        bg: getComputedStyle(document.body).backgroundColor,
      };
    });
    expect(root).toMatchObject({ surface: '#202226', accent: '#adc9ff', size: '13px', scheme: 'dark' });
    expect(root.font).toMatch(/^Inter, "Noto Sans", system-ui, "Noto Sans CJK SC", "Noto Color Emoji", sans-serif$/);
    const scroll = await p.locator(".history-scroll").evaluate((el: HTMLElement) => ({
      bar: getComputedStyle(el).scrollbarWidth,
      scrolls: el.scrollHeight > el.clientHeight,
      reserved: el.offsetWidth - el.clientWidth,
    }));
    expect(scroll).toEqual({ bar: 'none', scrolls: true, reserved: 0 });
    // reduced motion: no entry animation, no transitions
    await p.evaluate(() => (window as any).__fake.emit('window-opened', null));
    const item = p.locator('.history-item').first();
    expect(await item.evaluate((el) => getComputedStyle(el).transitionDuration)).toBe('0s');
    // the selected and active looks
    await p.locator('.item-content').nth(1).click({ modifiers: ['Control'] });
    const looks = await p.locator('.history-item').nth(1).evaluate((el) => ({
      border: getComputedStyle(el).borderColor,
      bg: getComputedStyle(el).backgroundColor,
      shadow: getComputedStyle(el).boxShadow,
    }));
    expect(looks.border).toBe('rgb(173, 201, 255)');
    expect(looks.bg).toBe('rgba(173, 201, 255, 0.17)');
    expect(looks.shadow).toContain('rgba(173, 201, 255, 0.533)');
    // a disabled button: half opacity and the wait cursor
    await p.evaluate(() => (window as any).__fake.script.delete_history = { hold: true });
    await p.locator('.selection-toolbar').getByRole('button', { name: 'Delete' }).click();
    const disabled = await p.locator('.selection-toolbar').getByRole('button', { name: 'Paste' }).evaluate((el) => ({
      opacity: getComputedStyle(el).opacity,
      cursor: getComputedStyle(el).cursor,
    }));
    expect(disabled).toEqual({ opacity: '0.5', cursor: 'wait' });
    expect(consoleErrors(p).filter((e) => /Content.Security.Policy|Refused|Uncaught|React/i.test(e))).toEqual([]);
  });

  test("the selection toolbar's Paste and Delete are small pill buttons", async () => {
    const p = await open({ history: [textEntry(1, 'one'), textEntry(2, 'two')] });
    await p.locator('.item-content').nth(1).click({ modifiers: ['Control'] });
    for (const name of ['Paste', 'Delete']) {
      const look = await p.locator('.selection-toolbar').getByRole('button', { name }).evaluate((el) => {
        const s = getComputedStyle(el);
        const icon = el.querySelector('svg')!.getBoundingClientRect();
        return {
          padding: s.padding,
          gap: s.columnGap,
          size: s.fontSize,
          lineHeight: s.lineHeight,
          bg: s.backgroundColor,
          border: `${s.borderTopWidth} ${s.borderTopColor}`,
          icon: [icon.width, icon.height],
        };
      });
      expect(look, name).toEqual({
        padding: '0px 6px',
        gap: '2px',
        size: '10px',
        lineHeight: '16px',
        bg: 'rgb(41, 44, 49)',
        border: '1px rgb(58, 62, 69)',
        icon: [11, 11],
      });
    }
  });

  test("the settings form's fields, drop-down and text area use the font of their 11 px labels", async () => {
    const p = await open({ history: [textEntry(1, 'one')] });
    await p.getByRole('button', { name: 'Open settings' }).click();
    await p.locator('.settings-form').waitFor();
    const fonts = await p.locator('.settings-form label:not(.setting-toggle)').evaluateAll((labels) =>
      labels.map((label) => {
        const control = label.querySelector('input, select, textarea')!;
        return [label.querySelector('span')!.textContent, getComputedStyle(label).fontSize, getComputedStyle(control).fontSize, getComputedStyle(control).fontFamily];
      }),
    );
    expect(fonts.map(([label]) => label)).toEqual(['Width', 'Height', 'History limit', 'Keep for days', 'Separator style', 'Paste separator']);
    for (const [label, outer, inner, family] of fonts) {
      expect([outer, inner], label!).toEqual(['11px', '11px']);
      expect(family, label!).toBe('Inter, "Noto Sans", system-ui, "Noto Sans CJK SC", "Noto Color Emoji", sans-serif');
    }
  });

  test('a new entry plays history-enter unless reduced motion is asked for', async () => {
    for (const [motion, expected] of [
      ['no-preference', 'history-enter'],
      ['reduce', 'none'],
    ] as const) {
      const p = await open({ history: [textEntry(1, 'one')], reducedMotion: motion });
      const seen = await p.evaluate(
        () =>
          new Promise<string[]>((resolve) => {
            // read the look of the new entry at the moment it is marked (the mark lasts one render)
            const observer = new MutationObserver(() => {
              const el = [...document.querySelectorAll('.history-item.is-new')].find((e) => e.textContent?.startsWith('two'));
              if (!el) return;
              observer.disconnect();
              resolve([getComputedStyle(el).animationName, el.className]);
            });
            observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
            const fake = (window as any).__fake;
            fake.data.history = [{ ...fake.data.history[0], id: '00000000-0000-4000-8000-000000000099', text: 'two' }, ...fake.data.history];
            fake.emit('history-changed', null);
          }),
      );
      expect(seen[0], JSON.stringify(seen)).toBe(expected);
      await p.context().close();
    }
  });
});
