import { describe, expect, test } from 'vitest';
import { detectPlatform } from '../../src/platform';
import { platformNote, shortcutRows } from '../../src/ShortcutList';
import { presetKey, SETTINGS_PLACEHOLDER } from '../../src/SettingsPage';

describe('separator presets', () => {
  test.each([
    ['\n\n', 'blank'],
    ['\n', 'line'],
    [' ', 'space'],
    [', ', 'custom'],
    ['', 'custom'],
  ])('%j → %s', (separator, key) => {
    expect(presetKey(separator)).toBe(key);
  });
});

describe('platform', () => {
  test.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', 'mac'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'other'],
    ['', 'other'],
    [undefined, 'other'],
  ])('%j → %s', (ua, expected) => {
    expect(detectPlatform(ua ?? '')).toBe(expected);
  });

  test('eighteen rows; only the first depends on the platform', () => {
    const mac = shortcutRows('mac');
    const other = shortcutRows('other');
    expect(mac).toHaveLength(18);
    expect(mac[0]).toEqual(['Cmd+Shift+V', 'Open or close']);
    expect(shortcutRows('windows')[0][0]).toBe('Win+Shift+V');
    expect(other[0][0]).toBe('Super+Shift+V');
    expect(mac.slice(1)).toEqual(other.slice(1));
    expect(mac[6]).toEqual(['Ctrl+Enter', 'Paste selection']);
    expect(platformNote('mac')).toMatch(/Accessibility/);
  });

  test('placeholder', () => {
    expect(SETTINGS_PLACEHOLDER.retention).toEqual({ maxItems: 500, maxAgeDays: 30 });
    expect(SETTINGS_PLACEHOLDER.preferences.windowWidth).toBe(460);
    expect(SETTINGS_PLACEHOLDER.autostart).toBe(false);
  });
});
