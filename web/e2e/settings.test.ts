// Browser tests of the settings view on the built page.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { calls, clearCalls, holdsFor, names, pauseClock, release, screenshot, setScript, textEntry, waitForCalls } from './harness';
import { useBrowser } from './setup';

const open = useBrowser();
const history = () => [textEntry(1, 'alpha'), textEntry(2, 'bravo')];

const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)';
const MAC_UA = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)';

async function openSettings(p: Page) {
  await p.getByRole('button', { name: 'Open settings' }).click();
  await p.locator('.settings-form').waitFor();
}
const field = (p: Page, label: string) => p.getByLabel(label, { exact: true });
const saveButton = (p: Page) => p.getByRole('button', { name: 'Save settings' });

/** Notes, in the page's time, each footer button gaining or losing the check mark. */
async function logCheckMarks(p: Page) {
  await p.evaluate(() => {
    const log: [number, string, boolean][] = ((window as any).__done = []);
    new MutationObserver((records) => {
      for (const r of records) {
        const el = r.target as HTMLElement;
        if (el.tagName === 'BUTTON') log.push([performance.now(), el.textContent!.trim(), el.classList.contains('is-done')]);
      }
    }).observe(document.querySelector('.settings-footer')!, { attributes: true, attributeFilter: ['class'], subtree: true });
  });
}

/** When each button gained and then lost the check mark, in ms after Save gained it. */
async function checkMarks(p: Page) {
  const log = (await p.evaluate(() => (window as any).__done)) as [number, string, boolean][];
  const gained = (text: string) => log.findIndex(([, t, done]) => t === text && done);
  const lostAfter = (text: string, from: number) => log.find(([, t, done], i) => i > from && t === text && !done)?.[0];
  const save = gained('Save settings');
  const clear = gained('Clear unpinned');
  const since = (time: number | undefined) => (time === undefined ? undefined : time - log[save][0]);
  return {
    saveOff: since(lostAfter('Save settings', save)),
    clearOn: since(log[clear]?.[0]),
    clearOff: since(lostAfter('Clear unpinned', clear)),
    marked: log.filter(([, , done]) => done).map(([, text]) => text),
  };
}

const settingsCalls = (p: Page) => names(p, (c) => c.cmd.startsWith('set_') || c.cmd.startsWith('clear') || c.cmd === 'quit_app' || c.cmd.startsWith('plugin:autostart'));

describe('settings view', () => {
  test('placeholder while loading, then the stored values; Back focuses first', async () => {
    const p = await open({
      history: history(),
      settings: { windowWidth: 900, windowHeight: 700, pasteSeparator: ' ', captureImages: false },
      retention: { maxItems: 42, maxAgeDays: 7 },
      autostart: true,
      script: { get_retention: { hold: true } },
    });
    await openSettings(p);
    expect(await p.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Back to history');
    expect(await field(p, 'Width').inputValue()).toBe('460');
    expect(await field(p, 'Height').inputValue()).toBe('520');
    expect(await field(p, 'History limit').inputValue()).toBe('500');
    expect(await field(p, 'Keep for days').inputValue()).toBe('30');
    expect(await saveButton(p).isDisabled()).toBe(true);
    expect(await p.getByLabel('Start at login').isDisabled()).toBe(true);
    expect(await p.getByRole('alert').count()).toBe(0);
    await release(p, 'get_retention');
    await p.waitForFunction(() => (document.querySelector('input[type=number]') as HTMLInputElement).value === '900');
    expect(await field(p, 'Height').inputValue()).toBe('700');
    expect(await field(p, 'History limit').inputValue()).toBe('42');
    expect(await field(p, 'Keep for days').inputValue()).toBe('7');
    expect(await p.getByLabel('Capture images').isChecked()).toBe(false);
    expect(await p.getByLabel('Start at login').isChecked()).toBe(true);
    expect(await p.getByLabel('Separator style', { exact: true }).inputValue()).toBe('space');
    expect(await saveButton(p).isEnabled()).toBe(true);
    await screenshot(p, 'settings');
  });

  test('Save calls set_retention, then set_settings; the check mark shows 700 ms and moves between buttons', async () => {
    const p = await open({ history: history(), clock: true });
    await openSettings(p);
    await p.waitForFunction(() => !(document.querySelector('button[type=submit]') as HTMLButtonElement).disabled);
    await field(p, 'Width').fill('600');
    await field(p, 'Keep for days').fill('12');
    await p.getByLabel('Stage selection for Ctrl+V').check();
    await clearCalls(p);
    // the page's clock stands still: the marks last exactly as long as the test moves it on
    await pauseClock(p);
    await logCheckMarks(p);
    await saveButton(p).click();
    await p.waitForSelector('button[type=submit].is-done');
    const made = await calls(p, (c) => c.cmd.startsWith('set_'));
    expect(made).toEqual([
      { cmd: 'set_retention', args: { retention: { maxItems: 500, maxAgeDays: 12 } } },
      {
        cmd: 'set_settings',
        args: {
          settings: { captureImages: true, pasteSeparator: '\n\n', windowWidth: 600, windowHeight: 520, stageSelection: true, showShortcutBar: true },
        },
      },
    ]);
    // the combined load is fetched again
    await waitForCalls(p, 'get_retention');
    await screenshot(p, 'settings-saved');
    await p.clock.runFor(700);
    await p.waitForFunction(() => !document.querySelector('.is-done'));
    await p.getByRole('button', { name: 'Clear unpinned' }).click();
    await p.waitForSelector('button.is-done >> text=Clear unpinned');
    await p.clock.runFor(700);
    await p.waitForFunction(() => !document.querySelector('.is-done'));
    expect(await checkMarks(p)).toEqual({ saveOff: 700, clearOn: 700, clearOff: 1400, marked: ['Save settings', 'Clear unpinned'] });
    expect(await calls(p, (c) => c.cmd === 'clear_history')).toEqual([{ cmd: 'clear_history', args: { includePinned: false } }]);
  });

  test('a second action within 700 ms moves the check mark; the first timer does not clear it', async () => {
    const p = await open({ history: history(), clock: true });
    await openSettings(p);
    await p.waitForFunction(() => !(document.querySelector('button[type=submit]') as HTMLButtonElement).disabled);
    await pauseClock(p);
    await logCheckMarks(p);
    await saveButton(p).click();
    await p.waitForSelector('button[type=submit].is-done');
    await p.clock.runFor(300);
    await p.getByRole('button', { name: 'Clear unpinned' }).click();
    await p.waitForSelector('button.is-done >> text=Clear unpinned');
    // the Save timer's 700 ms pass while Clear unpinned shows the mark
    await p.clock.runFor(400);
    expect(await p.locator('.is-done').allInnerTexts()).toEqual(['Clear unpinned']);
    await p.clock.runFor(300);
    await p.waitForFunction(() => !document.querySelector('.is-done'));
    expect(await checkMarks(p)).toEqual({ saveOff: 300, clearOn: 300, clearOff: 1000, marked: ['Save settings', 'Clear unpinned'] });
  });

  test('a failing set_retention stops the save; a failing set_settings keeps the retention; the form keeps its values', async () => {
    const p = await open({
      history: history(),
      script: {
        set_retention: [{ reject: { code: 'invalid_input', message: 'History limit must be between 1 and 10000' } }, {}],
        set_settings: { reject: 'invalid args `settings` for command `set_settings`' },
      },
    });
    await openSettings(p);
    await p.waitForFunction(() => !(document.querySelector('button[type=submit]') as HTMLButtonElement).disabled);
    await field(p, 'Width').fill('777');
    await clearCalls(p);
    await saveButton(p).click();
    await p.getByRole('alert').waitFor();
    expect(await p.getByRole('alert').innerText()).toBe('History limit must be between 1 and 10000');
    expect(await settingsCalls(p)).toEqual(['set_retention']);
    expect(await field(p, 'Width').inputValue()).toBe('777');
    await saveButton(p).click();
    await p.getByText('invalid args `settings` for command `set_settings`').waitFor();
    expect(await settingsCalls(p)).toEqual(['set_retention', 'set_retention', 'set_settings']);
    expect(await field(p, 'Width').inputValue()).toBe('777');
    expect(await p.getByRole('alert').getByRole('button').count()).toBe(0);
    expect(await p.locator('.is-done').count()).toBe(0);
  });

  test('constraint validation stops the submission', async () => {
    const p = await open({ history: history() });
    await openSettings(p);
    await p.waitForFunction(() => !(document.querySelector('button[type=submit]') as HTMLButtonElement).disabled);
    await clearCalls(p);
    for (const [label, value] of [
      ['Width', '359'],
      ['Width', '4097'],
      ['Height', '360.5'],
      ['History limit', '0'],
      ['History limit', '10001'],
      ['Keep for days', '3651'],
      ['Keep for days', ''],
    ] as const) {
      await p.reload();
      await openSettings(p);
      await p.waitForFunction(() => !(document.querySelector('button[type=submit]') as HTMLButtonElement).disabled);
      await field(p, label).fill(value);
      await saveButton(p).click();
      await field(p, label).press('Enter');
      await holdsFor(`${label} ${value} is not sent`, async () => (await names(p, (c) => c.cmd.startsWith('set_'))).length === 0);
      expect(await field(p, label).evaluate((el) => (el as HTMLInputElement).validity.valid)).toBe(false);
    }
    expect(await field(p, 'Keep for days').inputValue()).toBe('0');
  });

  test('two quick Save presses send one pair', async () => {
    const p = await open({ history: history(), script: { set_retention: { hold: true } } });
    await openSettings(p);
    await p.waitForFunction(() => !(document.querySelector('button[type=submit]') as HTMLButtonElement).disabled);
    await p.evaluate(() => {
      const form = document.querySelector('form')!;
      form.requestSubmit();
      form.requestSubmit();
    });
    await release(p, 'set_retention');
    await p.waitForSelector('button[type=submit].is-done');
    expect(await names(p, (c) => c.cmd.startsWith('set_'))).toEqual(['set_retention', 'set_settings']);
  });

  test('separator presets and Custom', async () => {
    const p = await open({ history: history() });
    await openSettings(p);
    const select = p.getByLabel('Separator style', { exact: true });
    const area = p.getByLabel('Paste separator');
    await p.waitForFunction(() => !(document.querySelector('button[type=submit]') as HTMLButtonElement).disabled);
    expect(await select.inputValue()).toBe('blank');
    expect(await select.locator('option').allInnerTexts()).toEqual(['Blank line', 'New line', 'Space', 'Custom']);
    await select.selectOption('line');
    expect(await area.inputValue()).toBe('\n');
    await select.selectOption('custom');
    expect(await area.inputValue()).toBe('\n');
    expect(await select.inputValue()).toBe('line');
    await area.fill(', ');
    expect(await select.inputValue()).toBe('custom');
    expect(await area.getAttribute('maxlength')).toBe('1024');
    await select.selectOption('space');
    expect(await area.inputValue()).toBe(' ');
  });

  test('start at login switches at once through the plug-in', async () => {
    const p = await open({ history: history() });
    await openSettings(p);
    const box = p.getByLabel('Start at login');
    await p.waitForFunction(() => !(document.querySelector('button[type=submit]') as HTMLButtonElement).disabled);
    await clearCalls(p);
    await box.click();
    await p.waitForFunction(() => (document.querySelectorAll('.check input')[1] as HTMLInputElement).checked);
    // the combined load is fetched again after the change
    await p.waitForFunction(() => (window as any).__fake.calls.filter((c: any) => c.cmd === 'get_retention').length === 1);
    expect(await settingsCalls(p)).toEqual(['plugin:autostart|enable', 'plugin:autostart|is_enabled', 'plugin:autostart|is_enabled']);
    await clearCalls(p);
    await setScript(p, 'plugin:autostart|disable', { reject: { code: 'x', message: 'Could not remove the autostart entry' } });
    await box.click();
    await p.getByRole('alert').waitFor();
    expect(await p.getByRole('alert').innerText()).toBe('Could not remove the autostart entry');
    expect(await box.isChecked()).toBe(true);
    expect(await settingsCalls(p)).toEqual(['plugin:autostart|disable']);
  });

  test('Escape closes the view after a footer button or the start-at-login switch was clicked, also while its action runs', async () => {
    const p = await open({ history: history(), script: { set_retention: { hold: true } } });
    const closesOnEscape = async () => {
      await p.waitForFunction(() => document.activeElement?.matches('main.workspace'));
      await p.keyboard.press('Escape');
      await p.getByLabel('Search clipboard history').waitFor();
    };
    // Save is disabled while its action runs.
    await openSettings(p);
    await saveButton(p).click();
    await waitForCalls(p, 'set_retention');
    await closesOnEscape();
    await release(p, 'set_retention');
    for (const control of ['Clear unpinned', 'Start at login'] as const) {
      await openSettings(p);
      await p.waitForFunction(() => !(document.querySelector('button[type=submit]') as HTMLButtonElement).disabled);
      await (control === 'Start at login' ? p.getByLabel(control) : p.getByRole('button', { name: control })).click();
      await closesOnEscape();
    }
  });

  test('Quit and Clear all history', async () => {
    const p = await open({ history: history() });
    await openSettings(p);
    await clearCalls(p);
    await p.getByRole('button', { name: 'Clear all history' }).click();
    await p.waitForSelector('button.is-done >> text=Clear all history');
    await p.getByRole('button', { name: 'Quit' }).click();
    await p.waitForSelector('button.quit-button.is-done');
    expect(await calls(p)).toEqual([
      { cmd: 'clear_history', args: { includePinned: true } },
      { cmd: 'quit_app', args: {} },
    ]);
  });

  test('a rejection that is neither a text nor an AppError shows "Try again."; nothing is lost from the form', async () => {
    const p = await open({ history: history(), script: { clear_history: { reject: 42 }, quit_app: { reject: { code: 'window_error' } } } });
    await openSettings(p);
    await p.waitForFunction(() => !(document.querySelector('button[type=submit]') as HTMLButtonElement).disabled);
    await field(p, 'Height').fill('800');
    await p.getByRole('button', { name: 'Clear unpinned' }).click();
    await p.getByRole('alert').waitFor();
    expect(await p.getByRole('alert').innerText()).toBe('Try again.');
    await p.getByRole('button', { name: 'Quit' }).click();
    await waitForCalls(p, 'quit_app');
    expect(await p.getByRole('alert').innerText()).toBe('Try again.');
    expect(await field(p, 'Height').inputValue()).toBe('800');
    expect(await p.locator('.is-done').count()).toBe(0);
  });

  test('a failed load shows Retry; the placeholder stays and Save stays disabled', async () => {
    const p = await open({ history: history(), script: { get_retention: [{ reject: { code: 'storage_error', message: 'Could not read settings' } }, {}] } });
    await openSettings(p);
    await p.getByRole('alert').waitFor();
    expect(await p.getByRole('alert').innerText()).toContain('Could not read settings');
    expect(await saveButton(p).isDisabled()).toBe(true);
    expect(await p.getByRole('button', { name: 'Quit' }).isEnabled()).toBe(true);
    await p.getByRole('button', { name: 'Retry' }).click();
    await p.waitForFunction(() => !document.querySelector('[role=alert]'));
    expect(await saveButton(p).isEnabled()).toBe(true);
  });

  test('while the load stands failed, Retry stays beside an action error; a successful reload leaves the action error alone', async () => {
    const p = await open({
      history: history(),
      script: {
        get_retention: [{ reject: { code: 'storage_error', message: 'Could not read settings' } }, {}],
        clear_history: { reject: { code: 'storage_error', message: 'Could not clear clipboard history' } },
      },
    });
    await openSettings(p);
    await p.getByRole('button', { name: 'Retry' }).waitFor();
    await p.getByRole('button', { name: 'Clear unpinned' }).click();
    await p.waitForFunction(() => document.querySelector('[role=alert] span')?.textContent === 'Could not clear clipboard history');
    expect(await p.getByRole('alert').getByRole('button', { name: 'Retry' }).count()).toBe(1);
    await clearCalls(p);
    await p.getByRole('button', { name: 'Retry' }).click();
    await p.waitForFunction(() => !(document.querySelector('button[type=submit]') as HTMLButtonElement).disabled);
    expect(await names(p, (c) => c.cmd.startsWith('get_'))).toEqual(['get_settings', 'get_retention']);
    expect(await p.getByRole('alert').innerText()).toBe('Could not clear clipboard history');
    expect(await p.getByRole('button', { name: 'Retry' }).count()).toBe(0);
  });

  test('a switch shows an accent ring while its check box has keyboard focus, not after a click', async () => {
    const p = await open({ history: history() });
    await openSettings(p);
    const box = p.getByLabel('Capture images');
    const ring = () => box.evaluate((input) => {
      const style = getComputedStyle(input.closest('.check')!);
      return `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`;
    });
    await box.click();
    expect(await ring()).toMatch(/^none /);
    await p.getByLabel('Keep for days', { exact: true }).focus();
    await p.keyboard.press('Tab');
    expect(await p.evaluate(() => document.activeElement?.closest('label')?.innerText)).toBe('Capture images');
    expect(await ring()).toBe('solid 2px rgb(173, 201, 255)');
    await screenshot(p, 'settings-switch-focus');
  });

  test('the footer buttons split where the fields above them do', async () => {
    const p = await open({ history: history() });
    await openSettings(p);
    const left = (locator: ReturnType<Page['locator']>) => locator.evaluate((el) => Math.round(el.getBoundingClientRect().left));
    const fieldColumn = await left(p.getByLabel('Height', { exact: true }));
    expect(await left(p.getByRole('button', { name: 'Quit' }))).toBe(fieldColumn);
    expect(await left(p.getByRole('button', { name: 'Clear all history' }))).toBe(fieldColumn);
    await screenshot(p, 'settings-footer');
  });

  test('the shortcuts popover: 18 rows, Linux first row; Escape closes it before the view', async () => {
    const p = await open({ history: history(), userAgent: LINUX_UA });
    await openSettings(p);
    await p.getByRole('button', { name: 'Shortcuts' }).click();
    const popover = p.getByRole('dialog', { name: 'Shortcuts' });
    await popover.waitFor();
    expect(await p.getByRole('button', { name: 'Shortcuts' }).getAttribute('aria-expanded')).toBe('true');
    const rows = await popover.locator('li').allInnerTexts();
    expect(rows).toHaveLength(18);
    expect(rows[0].replace(/\s+/g, ' ')).toBe('Super+Shift+V Open or close');
    expect(rows[17].replace(/\s+/g, ' ')).toBe('Drag Drop text or image');
    expect(await popover.locator('p').innerText()).toBe('Pinned entries stay when history is trimmed. Super+Shift+V opens Quillmarch from any app.');
    await screenshot(p, 'settings-shortcuts');
    // the popover scrolls: a fade marks the edge beyond which rows lie (see both screenshots)
    expect(await popover.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
    await popover.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
    await screenshot(p, 'settings-shortcuts-end');
    await popover.evaluate((el) => el.scrollTo({ top: 0 }));
    // a press inside keeps it, outside closes it
    await popover.locator('li').first().click();
    expect(await popover.count()).toBe(1);
    await p.locator('.settings-grid').click({ position: { x: 5, y: 5 } });
    expect(await popover.count()).toBe(0);
    await p.getByRole('button', { name: 'Shortcuts' }).click();
    await clearCalls(p);
    await p.keyboard.press('Escape');
    expect(await popover.count()).toBe(0);
    expect(await p.locator('.settings-form').count()).toBe(1);
    await p.keyboard.press('Escape');
    await p.locator('.history-list').waitFor();
    await waitForCalls(p, 'list_history');
    expect(await names(p, (c) => c.cmd.startsWith('set_'))).toEqual([]);
  });

  test('on the Mac the first row reads Cmd+Shift+V with the Accessibility note', async () => {
    const p = await open({ history: history(), userAgent: MAC_UA });
    await openSettings(p);
    await p.getByRole('button', { name: 'Shortcuts' }).click();
    const popover = p.getByRole('dialog', { name: 'Shortcuts' });
    expect((await popover.locator('li').first().innerText()).replace(/\s+/g, ' ')).toBe('Cmd+Shift+V Open or close');
    expect(await popover.locator('li').nth(6).innerText()).toContain('Ctrl+Enter');
    expect(await popover.locator('p').innerText()).toContain('Privacy & Security → Accessibility');
  });

  test('saving a width, closing and opening again within 30 s shows the saved width; history returns unmarked', async () => {
    const p = await open({ history: history() });
    await openSettings(p);
    await p.waitForFunction(() => !(document.querySelector('button[type=submit]') as HTMLButtonElement).disabled);
    await field(p, 'Width').fill('640');
    await saveButton(p).click();
    await p.waitForSelector('button[type=submit].is-done');
    await p.getByRole('button', { name: 'Back to history' }).click();
    await p.locator('.history-list').waitFor();
    expect(await p.locator('.history-item.is-new').count()).toBe(0);
    expect(await p.locator('.history-item').first().getAttribute('class')).toContain('is-active');
    await openSettings(p);
    expect(await field(p, 'Width').inputValue()).toBe('640');
    expect(await saveButton(p).isEnabled()).toBe(true);
  });
});
