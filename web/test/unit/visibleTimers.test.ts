import { QueryClient, QueryObserver, timeoutManager } from '@tanstack/react-query';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { visibleTimers } from '../../src/visibleTimers';

// A stand-in for the document whose visibility each test sets.
function page(hidden = false) {
  const target = new EventTarget();
  const doc = Object.assign(target, { hidden });
  const turn = (next: boolean) => {
    doc.hidden = next;
    doc.dispatchEvent(new Event('visibilitychange'));
  };
  return { doc, hide: () => turn(true), show: () => turn(false) };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance', 'Date'] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('visibleTimers', () => {
  test('while the page is visible, a timeout fires after its delay and not before, unless cleared', () => {
    const { doc } = page();
    const timers = visibleTimers(doc);
    const fired: string[] = [];
    timers.setTimeout(() => fired.push('a'), 100);
    const cleared = timers.setTimeout(() => fired.push('cleared'), 50);
    timers.setTimeout(() => fired.push('b'), 30);
    timers.clearTimeout(cleared);
    timers.clearTimeout(undefined);
    vi.advanceTimersByTime(99);
    expect(fired).toEqual(['b']);
    vi.advanceTimersByTime(1);
    expect(fired).toEqual(['b', 'a']);
    expect(vi.getTimerCount()).toBe(0);
  });

  test('while the page is hidden, nothing is pending; what fell due meanwhile fires on showing, in the order it was set', () => {
    const { doc, hide, show } = page();
    const timers = visibleTimers(doc);
    const fired: string[] = [];
    timers.setTimeout(() => fired.push('late'), 30_000);
    timers.setTimeout(() => fired.push('early'), 1_000);
    timers.setTimeout(() => fired.push('after showing'), 600_000);
    hide();
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(120_000);
    expect(fired).toEqual([]);
    show();
    expect(fired).toEqual([]);
    vi.advanceTimersByTime(0);
    expect(fired).toEqual(['late', 'early']);
    // The one not yet due keeps its own time: 600 s after it was set, not after the showing.
    vi.advanceTimersByTime(600_000 - 120_000 - 1);
    expect(fired).toEqual(['late', 'early']);
    vi.advanceTimersByTime(1);
    expect(fired).toEqual(['late', 'early', 'after showing']);
  });

  test('a timeout set while hidden waits for the page to be visible, and one cleared while hidden never fires', () => {
    const { doc, hide, show } = page(true);
    const timers = visibleTimers(doc);
    const fired: string[] = [];
    timers.setTimeout(() => fired.push('set hidden'), 5_000);
    const cleared = timers.setTimeout(() => fired.push('cleared'), 10);
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(2_000);
    timers.clearTimeout(cleared);
    show();
    vi.advanceTimersByTime(2_999);
    expect(fired).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(fired).toEqual(['set hidden']);
    // Hiding and showing again repeats nothing.
    hide();
    show();
    vi.advanceTimersByTime(60_000);
    expect(fired).toEqual(['set hidden']);
  });

  test('a visible page hidden before a timeout is due leaves it its remaining time once shown again', () => {
    const { doc, hide, show } = page();
    const timers = visibleTimers(doc);
    const fired = vi.fn();
    timers.setTimeout(fired, 10_000);
    vi.advanceTimersByTime(4_000);
    hide();
    vi.advanceTimersByTime(3_000);
    show();
    vi.advanceTimersByTime(2_999);
    expect(fired).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fired).toHaveBeenCalledTimes(1);
  });
});

describe('the query client on visibleTimers', () => {
  test('a fetched query behind a hidden page leaves no timer; shown again, its data turns stale', async () => {
    const { doc, hide, show } = page();
    timeoutManager.setTimeoutProvider(visibleTimers(doc));
    const client = new QueryClient({ defaultOptions: { queries: { staleTime: 30_000, retry: false } } });
    const observer = new QueryObserver(client, { queryKey: ['history'], queryFn: async () => ['entry'] });
    const unsubscribe = observer.subscribe(() => {});
    await vi.waitFor(() => expect(observer.getCurrentResult().data).toEqual(['entry']));
    // The observer's stale timeout is pending, as is the query's collection timeout.
    expect(vi.getTimerCount()).toBeGreaterThan(0);
    hide();
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(60_000);
    expect(observer.getCurrentResult().isStale).toBe(false);
    show();
    vi.advanceTimersByTime(0);
    expect(observer.getCurrentResult().isStale).toBe(true);
    unsubscribe();
    client.clear();
  });
});
