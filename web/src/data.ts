// The page data layer.
import { QueryClient, useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useMemo, useSyncExternalStore } from 'react';
import { flushSync } from 'react-dom';
import { assetUrl, bridgeAvailable, invoke, listen, type UnlistenFn } from './bridge';
import type { Actions, CaptureStatus, HistoryEntry, ListEntry, Settings } from './types';

export const HISTORY_KEY = ['history'] as const;
export const PREFERENCES_KEY = ['preferences'] as const;
export const SETTINGS_PAGE_KEY = ['settings-page'] as const;

export const INVALID_ENTRY = 'Clipboard history contains an invalid entry.';
export const RELOAD_DEBOUNCE_MS = 40;

const OPEN_WINDOW = 'Open the Quillmarch window.';

/** Turns any rejection or failure value into a text for the user. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (typeof error === 'object' && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string') {
      // A page without the shell's bridge fails with the engine's own TypeError (Chromium's names
      // "reading 'invoke'", WebKit's does not): the missing bridge object itself is the sign.
      if (!bridgeAvailable() || message.includes("reading 'invoke'") || message.includes('reading "invoke"')) {
        return OPEN_WINDOW;
      }
      return message;
    }
  }
  return 'Try again.';
}

function nonEmpty(value: unknown): value is string {
  return typeof value === 'string' && value.length > 0;
}

function positive(value: unknown): value is number {
  return typeof value === 'number' && value !== 0 && !Number.isNaN(value);
}

/** Maps one HistoryEntry to the page's ListEntry; throws the invalid-entry text for anything else. */
export function toListEntry(entry: HistoryEntry): ListEntry {
  if (typeof entry !== 'object' || entry === null) throw INVALID_ENTRY;
  const base = {
    id: entry.id,
    createdAt: entry.createdAt,
    lastUsedAt: entry.lastUsedAt,
    pinned: entry.pinned,
  };
  if (entry.kind === 'text' && entry.text !== null && entry.text !== undefined) {
    return { ...base, kind: 'text', text: entry.text };
  }
  if (
    entry.kind === 'image' &&
    nonEmpty(entry.imagePath) &&
    nonEmpty(entry.thumbnailPath) &&
    positive(entry.width) &&
    positive(entry.height)
  ) {
    return {
      ...base,
      kind: 'image',
      thumbnailUrl: assetUrl(entry.thumbnailPath),
      filePath: entry.imagePath,
      width: entry.width,
      height: entry.height,
    };
  }
  throw INVALID_ENTRY;
}

export const SETTINGS_DEFAULTS: Settings = {
  captureImages: true,
  pasteSeparator: '\n\n',
  windowWidth: 460,
  windowHeight: 520,
  stageSelection: true,
  showShortcutBar: true,
};

/** Each missing or null field takes its default; false, 0 and "" are values. */
export function withSettingsDefaults(settings: Partial<Record<keyof Settings, unknown>> | null | undefined): Settings {
  const source = (settings ?? {}) as Record<string, unknown>;
  const result = { ...SETTINGS_DEFAULTS } as Record<string, unknown>;
  for (const key of Object.keys(SETTINGS_DEFAULTS)) {
    const value = source[key];
    if (value !== undefined && value !== null) result[key] = value;
  }
  return result as unknown as Settings;
}

export async function loadHistory(): Promise<ListEntry[]> {
  const list = await invoke<HistoryEntry[]>('list_history');
  if (!Array.isArray(list)) throw INVALID_ENTRY;
  return list.map(toListEntry);
}

export async function loadPreferences(): Promise<Settings> {
  return withSettingsDefaults(await invoke<Settings>('get_settings'));
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      // Every request goes to the local back end: whether the machine is online does not matter,
      // so no request waits for the network to come back.
      queries: { retry: false, staleTime: 30_000, refetchOnWindowFocus: false, networkMode: 'always' },
      mutations: { retry: false, networkMode: 'always' },
    },
  });
}

export function invalidateHistory(client: QueryClient): void {
  void client.invalidateQueries({ queryKey: HISTORY_KEY });
  void client.invalidateQueries({ queryKey: PREFERENCES_KEY });
}

// ---------------------------------------------------------------------------
// EventStore

export interface EventSnapshot {
  capture: CaptureStatus;
  launchCount: number;
  localError?: string;
}

const START_SNAPSHOT: EventSnapshot = Object.freeze({ capture: Object.freeze({ state: 'starting' }), launchCount: 0 });

interface Session {
  stopped: boolean;
  timer: ReturnType<typeof setTimeout> | undefined;
  unlisteners: UnlistenFn[];
}

export class EventStore {
  private snapshot: EventSnapshot = START_SNAPSHOT;
  private readonly subscribers = new Set<() => void>();
  private session: Session | undefined;

  constructor(private readonly client: QueryClient) {}

  subscribe = (callback: () => void): (() => void) => {
    this.subscribers.add(callback);
    if (this.subscribers.size === 1 && !this.session) this.setUp();
    return () => {
      if (!this.subscribers.delete(callback)) return;
      if (this.subscribers.size === 0) this.tearDown();
    };
  };

  getSnapshot = (): EventSnapshot => this.snapshot;

  update(fields: Partial<EventSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...fields };
    for (const callback of [...this.subscribers]) callback();
  }

  private setUp(): void {
    const session: Session = { stopped: false, timer: undefined, unlisteners: [] };
    this.session = session;
    const live = () => !session.stopped;

    const register = <P>(event: string, handler: (payload: P) => void) => {
      listen<P>(event, (e) => {
        if (live()) handler(e.payload);
      }).then(
        (unlistenFn) => {
          if (session.stopped) void unlistenFn().catch(() => undefined);
          else session.unlisteners.push(unlistenFn);
        },
        (error) => {
          if (live()) this.update({ localError: errorText(error) });
        },
      );
    };

    register('history-changed', () => {
      if (session.timer !== undefined) clearTimeout(session.timer);
      session.timer = setTimeout(() => {
        session.timer = undefined;
        if (live()) invalidateHistory(this.client);
      }, RELOAD_DEBOUNCE_MS);
    });
    register<CaptureStatus>('capture-status', (payload) => this.update({ capture: payload }));
    register('window-opened', () => {
      // Rendered before this handler returns, the view's reset for the opening included: the next
      // thing the page handles may be a key that the user typed once the window showed.
      flushSync(() => this.update({ launchCount: this.snapshot.launchCount + 1 }));
      invalidateHistory(this.client);
    });
    register('native-error', (payload) => this.update({ localError: errorText(payload) }));

    invoke<CaptureStatus>('get_capture_status').then(
      (status) => {
        if (live()) this.update({ capture: status });
      },
      (error) => {
        if (live()) this.update({ localError: errorText(error) });
      },
    );
  }

  private tearDown(): void {
    const session = this.session;
    if (!session) return;
    this.session = undefined;
    session.stopped = true;
    if (session.timer !== undefined) clearTimeout(session.timer);
    session.timer = undefined;
    for (const unlistenFn of session.unlisteners.splice(0)) void unlistenFn().catch(() => undefined);
    this.snapshot = START_SNAPSHOT;
  }
}

const stores = new WeakMap<QueryClient, EventStore>();

/** The one EventStore of a query client (one per page). */
export function eventStoreFor(client: QueryClient): EventStore {
  let store = stores.get(client);
  if (!store) {
    store = new EventStore(client);
    stores.set(client, store);
  }
  return store;
}

// ---------------------------------------------------------------------------
// Actions and the data hook

async function call(cmd: string, args?: Record<string, unknown>): Promise<void> {
  try {
    await invoke(cmd, args);
  } catch (error) {
    throw errorText(error);
  }
}

export function createActions(client: QueryClient, store: EventStore): Actions {
  const refresh = () => invalidateHistory(client);
  return {
    stage: (ids) => call('stage_selection', { ids }),
    paste: (entries) => call('paste_entries', { ids: entries.map((entry) => entry.id) }),
    dismiss: () => {
      invoke('hide_window').catch((error) => store.update({ localError: errorText(error) }));
    },
    remove: async (ids) => {
      await call('delete_history', { ids });
      refresh();
    },
    pin: async (id, pinned) => {
      await call('set_pinned', { id, pinned });
      refresh();
    },
    edit: async (id, text) => {
      await call('edit_text', { id, text });
      refresh();
    },
  };
}

export interface HistoryData {
  items: ListEntry[];
  actions: Actions;
  loading: boolean;
  error: string | undefined;
  retry: () => Promise<void>;
  launchCount: number;
  refresh: () => void;
  stageSelection: boolean;
  showShortcutBar: boolean;
}

const NO_ITEMS: ListEntry[] = [];

/** The data hook's error: localError, else the history load's failure, else the capture status message. */
export function pickError(snapshot: EventSnapshot, historyFailed: boolean, historyError: unknown): string | undefined {
  if (snapshot.localError !== undefined) return snapshot.localError;
  if (historyFailed) return errorText(historyError);
  const message = snapshot.capture?.message;
  return typeof message === 'string' && message ? message : undefined;
}

export function useHistoryData(): HistoryData {
  const client = useQueryClient();
  const store = eventStoreFor(client);
  const snapshot = useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot);
  const history = useQuery({ queryKey: HISTORY_KEY, queryFn: loadHistory });
  const preferences = useQuery({ queryKey: PREFERENCES_KEY, queryFn: loadPreferences });

  const actions = useMemo(() => createActions(client, store), [client, store]);
  const refresh = useCallback(() => invalidateHistory(client), [client]);
  const retry = useCallback(async () => {
    store.update({ localError: undefined });
    try {
      await invoke('retry_capture');
    } catch (error) {
      store.update({ localError: errorText(error) });
    }
    await client.refetchQueries({ queryKey: HISTORY_KEY });
  }, [client, store]);

  const error = pickError(snapshot, history.isError, history.error);

  return {
    items: history.data ?? NO_ITEMS,
    actions,
    loading: history.isPending,
    error,
    retry,
    launchCount: snapshot.launchCount,
    refresh,
    stageSelection: preferences.data?.stageSelection ?? true,
    showShortcutBar: preferences.data?.showShortcutBar ?? true,
  };
}
