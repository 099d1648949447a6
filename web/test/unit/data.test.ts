import { onlineManager, QueryClient } from '@tanstack/react-query';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  createActions,
  errorText,
  EventStore,
  INVALID_ENTRY,
  loadHistory,
  pickError,
  toListEntry,
  withSettingsDefaults,
  createQueryClient,
  HISTORY_KEY,
  PREFERENCES_KEY,
} from '../../src/data';
import type { HistoryEntry } from '../../src/types';
import { installBridge, type FakeBridge } from './fakeBridge';

describe('errorText', () => {
  beforeEach(() => {
    installBridge();
  });
  afterEach(() => {
    delete window.__QUILLMARCH__;
  });

  test.each([
    ['Command nope not found', 'Command nope not found'],
    ['', ''],
    [{ code: 'not_found', message: 'History item no longer exists' }, 'History item no longer exists'],
    [42, 'Try again.'],
    [null, 'Try again.'],
    [undefined, 'Try again.'],
    [{ code: 'x' }, 'Try again.'],
    [{ message: 7 }, 'Try again.'],
    [new TypeError("Cannot read properties of undefined (reading 'invoke')"), 'Open the Quillmarch window.'],
    [{ message: 'Cannot read properties of undefined (reading "invoke")' }, 'Open the Quillmarch window.'],
    [{ message: 'reading invoke' }, 'reading invoke'],
    [new Error('Could not update clipboard history'), 'Could not update clipboard history'],
  ])('%j → %j', (input, expected) => {
    expect(errorText(input)).toBe(expected);
  });

  // The page's failure without the bridge, in the words of each engine: the real web view is
  // WebKit's, which never says "reading 'invoke'".
  test.each([
    ['WebKit', new TypeError("undefined is not an object (evaluating 'window.__QUILLMARCH__.invoke')"), 'Open the Quillmarch window.'],
    ['Chromium', new TypeError("Cannot read properties of undefined (reading 'invoke')"), 'Open the Quillmarch window.'],
    ['an error object', { code: 'not_found', message: 'History item no longer exists' }, 'Open the Quillmarch window.'],
    ['a text', 'Command nope not found', 'Command nope not found'],
    ['a number', 42, 'Try again.'],
  ])('without the bridge, %s → %j', (_name, input, expected) => {
    delete window.__QUILLMARCH__;
    expect(errorText(input)).toBe(expected);
  });
});

const text = (extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id: 'a',
  kind: 'text',
  text: 'hello',
  hash: 'h',
  createdAt: 1,
  capturedAt: 2,
  lastUsedAt: null,
  imagePath: null,
  thumbnailPath: null,
  width: null,
  height: null,
  pinned: false,
  ...extra,
});

const image = (extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id: 'b',
  kind: 'image',
  text: null,
  hash: 'h',
  createdAt: 5,
  capturedAt: 6,
  lastUsedAt: 7,
  imagePath: '/d/x.png',
  thumbnailPath: '/d/x-thumb.png',
  width: 800,
  height: 600,
  pinned: true,
  ...extra,
});

describe('toListEntry', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installBridge();
  });

  test('text form drops hash and capturedAt', () => {
    expect(toListEntry(text())).toEqual({ id: 'a', kind: 'text', text: 'hello', createdAt: 1, lastUsedAt: null, pinned: false });
  });

  test('empty text is a text', () => {
    expect(toListEntry(text({ text: '' }))).toMatchObject({ kind: 'text', text: '' });
  });

  test('image form', () => {
    expect(toListEntry(image())).toEqual({
      id: 'b',
      kind: 'image',
      thumbnailUrl: 'asset://localhost/' + encodeURIComponent('/d/x-thumb.png'),
      filePath: '/d/x.png',
      width: 800,
      height: 600,
      createdAt: 5,
      lastUsedAt: 7,
      pinned: true,
    });
  });

  test.each([
    ['text null', text({ text: null })],
    ['text missing', text({ text: undefined })],
    ['width 0', image({ width: 0 })],
    ['height null', image({ height: null })],
    ['thumbnail null', image({ thumbnailPath: null })],
    ['image path empty', image({ imagePath: '' })],
    ['unknown kind', text({ kind: 'file' })],
  ])('%s fails with the invalid-entry text', (_name, entry) => {
    expect(() => toListEntry(entry)).toThrow();
    try {
      toListEntry(entry);
    } catch (failure) {
      expect(failure).toBe(INVALID_ENTRY);
    }
  });

  test('one malformed entry fails the whole load', async () => {
    bridge.answers.list_history = [text(), image({ width: 0 }), text({ id: 'c' })];
    await expect(loadHistory()).rejects.toBe('Clipboard history contains an invalid entry.');
  });

  test('the load keeps the back end order', async () => {
    bridge.answers.list_history = [text({ id: 'z' }), image(), text({ id: 'c' })];
    expect((await loadHistory()).map((e) => e.id)).toEqual(['z', 'b', 'c']);
  });
});

describe('withSettingsDefaults', () => {
  test('missing and null fields take defaults', () => {
    expect(withSettingsDefaults({ captureImages: false, pasteSeparator: null } as never)).toEqual({
      captureImages: false,
      pasteSeparator: '\n\n',
      windowWidth: 460,
      windowHeight: 520,
      stageSelection: true,
      showShortcutBar: true,
    });
  });
  test('false, 0 and empty text are values', () => {
    expect(
      withSettingsDefaults({ stageSelection: false, showShortcutBar: false, pasteSeparator: '', windowWidth: 0 }),
    ).toMatchObject({ stageSelection: false, showShortcutBar: false, pasteSeparator: '', windowWidth: 0 });
  });
  test('null settings give every default', () => {
    expect(withSettingsDefaults(null).pasteSeparator).toBe('\n\n');
  });
});

describe('pickError', () => {
  const start = { capture: { state: 'running' }, launchCount: 0 };
  test('localError outranks a failed load, which outranks the capture message', () => {
    const capture = { state: 'error', message: 'Clipboard unavailable' };
    expect(pickError({ ...start, capture, localError: 'Could not activate Quillmarch. Try again.' }, true, 'x')).toBe(
      'Could not activate Quillmarch. Try again.',
    );
    expect(pickError({ ...start, capture }, true, { code: 'storage_error', message: 'Could not read' })).toBe('Could not read');
    expect(pickError({ ...start, capture }, false, null)).toBe('Clipboard unavailable');
    expect(pickError(start, false, null)).toBeUndefined();
  });
});

describe('query client policy', () => {
  test('no retries, 30 s fresh, no refetch on focus', () => {
    const options = createQueryClient().getDefaultOptions().queries!;
    expect(options.retry).toBe(false);
    expect(options.staleTime).toBe(30_000);
    expect(options.refetchOnWindowFocus).toBe(false);
  });

  test('requests and actions run while the machine is offline', async () => {
    const client = createQueryClient();
    onlineManager.setOnline(false);
    try {
      await expect(client.fetchQuery({ queryKey: ['offline'], queryFn: async () => 'listed' })).resolves.toBe('listed');
      const action = client.getMutationCache().build(client, { mutationFn: async () => 'done' });
      await expect(action.execute(undefined)).resolves.toBe('done');
    } finally {
      onlineManager.setOnline(true);
    }
  });
});

describe('EventStore', () => {
  let bridge: FakeBridge;
  let client: QueryClient;
  let invalidated: string[];

  beforeEach(() => {
    vi.useFakeTimers();
    bridge = installBridge();
    client = new QueryClient();
    invalidated = [];
    vi.spyOn(client, 'invalidateQueries').mockImplementation(async (filters) => {
      invalidated.push(String((filters as { queryKey: string[] }).queryKey[0]));
    });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  async function setUp(store: EventStore, callback: () => unknown = () => undefined) {
    const unsubscribe = store.subscribe(callback);
    await vi.advanceTimersByTimeAsync(0);
    return unsubscribe;
  }

  test('set-up registers four events and asks for the capture status', async () => {
    const store = new EventStore(client);
    await setUp(store);
    expect(bridge.calls.map((c) => (c.cmd === 'plugin:event|listen' ? `listen:${c.args.event}` : c.cmd))).toEqual([
      'listen:history-changed',
      'listen:capture-status',
      'listen:window-opened',
      'listen:native-error',
      'get_capture_status',
    ]);
    expect(bridge.calls[0].args.target).toEqual({ kind: 'Any' });
    expect(store.getSnapshot().capture).toEqual({ state: 'running' });
  });

  test('five history-changed events 10 ms apart cause one reload 40 ms after the fifth', async () => {
    const store = new EventStore(client);
    await setUp(store);
    for (let i = 0; i < 5; i++) {
      bridge.emit('history-changed', null);
      await vi.advanceTimersByTimeAsync(10);
    }
    expect(invalidated).toEqual([]);
    await vi.advanceTimersByTimeAsync(29);
    expect(invalidated).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(invalidated).toEqual(['history', 'preferences']);
    await vi.advanceTimersByTimeAsync(500);
    expect(invalidated).toEqual(['history', 'preferences']);
  });

  test('window-opened raises launchCount and invalidates at once', async () => {
    const store = new EventStore(client);
    const seen: number[] = [];
    await setUp(store, () => seen.push(store.getSnapshot().launchCount));
    bridge.emit('window-opened', null);
    expect(invalidated).toEqual(['history', 'preferences']);
    bridge.emit('window-opened', null);
    expect(store.getSnapshot().launchCount).toBe(2);
    expect(invalidated).toHaveLength(4);
    expect(seen.filter((n) => n > 0)).toEqual([1, 2]);
  });

  test('capture-status and native-error update the snapshot', async () => {
    const store = new EventStore(client);
    await setUp(store);
    bridge.emit('capture-status', { state: 'error', message: 'Clipboard unavailable' });
    expect(store.getSnapshot().capture.message).toBe('Clipboard unavailable');
    bridge.emit('native-error', { code: 'window_error', message: 'Could not activate Quillmarch. Try again.' });
    expect(store.getSnapshot().localError).toBe('Could not activate Quillmarch. Try again.');
  });

  test('a failing registration and a failing status request set localError', async () => {
    bridge.failures['plugin:event|listen'] = 'Command plugin:event|listen not allowed';
    bridge.failures.get_capture_status = { code: 'x', message: 'no status' };
    const store = new EventStore(client);
    await setUp(store);
    expect(store.getSnapshot().localError).toMatch(/not allowed|no status/);
  });

  test('teardown stops the timer, removes listeners and resets without notifying', async () => {
    const store = new EventStore(client);
    const notify = vi.fn();
    const unsubscribe = await setUp(store, notify);
    bridge.emit('window-opened', null);
    bridge.emit('history-changed', null);
    notify.mockClear();
    invalidated.length = 0;
    unsubscribe();
    await vi.advanceTimersByTimeAsync(100);
    expect(invalidated).toEqual([]);
    expect(notify).not.toHaveBeenCalled();
    expect(store.getSnapshot()).toEqual({ capture: { state: 'starting' }, launchCount: 0 });
    expect(bridge.calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toHaveLength(4);
    expect(bridge.callbackCount()).toBe(0);
    bridge.emit('window-opened', null);
    expect(store.getSnapshot().launchCount).toBe(0);
  });

  test('replies and registrations arriving after the stop change nothing and are removed', async () => {
    bridge.hold = true;
    const store = new EventStore(client);
    const unsubscribe = store.subscribe(() => undefined);
    unsubscribe();
    bridge.releaseAll();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getSnapshot()).toEqual({ capture: { state: 'starting' }, launchCount: 0 });
    expect(bridge.calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toHaveLength(4);
    expect(bridge.callbackCount()).toBe(0);
  });

  test('set up again after a teardown (strict mode)', async () => {
    const store = new EventStore(client);
    (await setUp(store))();
    await setUp(store);
    bridge.emit('window-opened', null);
    expect(store.getSnapshot().launchCount).toBe(1);
  });
});

describe('actions', () => {
  test('map to their commands and reject with the error text', async () => {
    const bridge = installBridge();
    const client = new QueryClient();
    const invalidate = vi.spyOn(client, 'invalidateQueries');
    const store = new EventStore(client);
    const actions = createActions(client, store);
    await actions.stage(['a']);
    await actions.paste([
      { id: 'b', kind: 'text', text: 'x', createdAt: 0, lastUsedAt: null, pinned: false },
      { id: 'a', kind: 'text', text: 'y', createdAt: 0, lastUsedAt: null, pinned: false },
    ]);
    expect(invalidate).not.toHaveBeenCalled();
    await actions.remove(['a']);
    await actions.pin('a', true);
    await actions.edit('a', 'new');
    expect(invalidate.mock.calls.map((c) => (c[0] as { queryKey: string[] }).queryKey)).toEqual([
      HISTORY_KEY,
      PREFERENCES_KEY,
      HISTORY_KEY,
      PREFERENCES_KEY,
      HISTORY_KEY,
      PREFERENCES_KEY,
    ]);
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['stage_selection', { ids: ['a'] }],
      ['paste_entries', { ids: ['b', 'a'] }],
      ['delete_history', { ids: ['a'] }],
      ['set_pinned', { id: 'a', pinned: true }],
      ['edit_text', { id: 'a', text: 'new' }],
    ]);
    bridge.failures.edit_text = { code: 'duplicate', message: 'That text already exists in history' };
    await expect(actions.edit('a', 'b')).rejects.toBe('That text already exists in history');
    bridge.failures.delete_history = 5;
    await expect(actions.remove(['a'])).rejects.toBe('Try again.');
    bridge.failures.hide_window = 'Could not hide Quillmarch. Try again.';
    actions.dismiss();
    await new Promise((r) => setTimeout(r, 0));
    expect(store.getSnapshot().localError).toBe('Could not hide Quillmarch. Try again.');
  });

  test('without the bridge the text asks to open the window', async () => {
    delete window.__QUILLMARCH__;
    const client = new QueryClient();
    const actions = createActions(client, new EventStore(client));
    await expect(actions.stage(['a'])).rejects.toBe('Open the Quillmarch window.');
  });
});
