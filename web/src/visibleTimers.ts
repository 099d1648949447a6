// The query client's timeouts, run only while the page is visible.
import type { TimeoutCallback, TimeoutProvider } from '@tanstack/react-query';

/** What the timeouts read of the page: the document, or a stand-in for it. */
export interface Visibility {
  readonly hidden: boolean;
  addEventListener(type: 'visibilitychange', listener: () => void): void;
}

interface Timeout {
  /** performance.now() at which it falls due. */
  due: number;
  callback: TimeoutCallback;
  /** The platform's timer, while the page is visible. */
  armed: number | undefined;
}

/**
 * A timeout provider for the query client whose timeouts wait while `doc` is hidden. The client's
 * timeouts mark a query's data stale 30 s after it was fetched and, five minutes after a fetch or
 * after its last watcher left, drop the query if nothing watches it. A hidden window needs neither
 * (opening it reloads both lists), yet each of them woke the page's process behind it.
 *
 * While the page is visible a timeout runs as the platform's would. While it is hidden no platform
 * timer is pending: the timeouts that fell due meanwhile run as soon as the page is visible again,
 * in the order they were set, and the others at their own time. Intervals are the platform's: the
 * page sets no refetch interval.
 */
export function visibleTimers(doc: Visibility = document): TimeoutProvider<number> {
  const pending = new Map<number, Timeout>();
  let lastId = 0;

  const arm = (id: number, timeout: Timeout) => {
    timeout.armed = window.setTimeout(() => {
      pending.delete(id);
      timeout.callback();
    }, Math.max(0, timeout.due - performance.now()));
  };

  doc.addEventListener('visibilitychange', () => {
    for (const [id, timeout] of pending) {
      if (doc.hidden) {
        window.clearTimeout(timeout.armed);
        timeout.armed = undefined;
      } else if (timeout.armed === undefined) {
        arm(id, timeout);
      }
    }
  });

  return {
    setTimeout: (callback, delay) => {
      lastId += 1;
      const timeout: Timeout = { due: performance.now() + delay, callback, armed: undefined };
      pending.set(lastId, timeout);
      if (!doc.hidden) arm(lastId, timeout);
      return lastId;
    },
    clearTimeout: (id) => {
      if (id === undefined) return;
      window.clearTimeout(pending.get(id)?.armed);
      pending.delete(id);
    },
    setInterval: (callback, delay) => window.setInterval(callback, delay),
    clearInterval: (id) => window.clearInterval(id),
  };
}
