// Waiting on conditions instead of sleeping: every check is retried until it holds or a generous
// deadline passes, so that a loaded machine makes the suite slower, not flaky.

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Scales every deadline of the suite; raise it on a very slow machine (E2E_TIME_SCALE=2).
export const TIME_SCALE = Number(process.env.E2E_TIME_SCALE ?? '1') || 1;

export const seconds = (s) => s * 1000 * TIME_SCALE;

// Calls `probe` until it returns a value other than undefined, null or false, and returns that
// value. A probe that throws counts as "not yet"; the last error is reported on timeout.
export async function waitFor(description, probe, { timeout = seconds(20), interval = 100 } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  let lastValue;
  for (;;) {
    try {
      lastValue = await probe();
      if (lastValue !== undefined && lastValue !== null && lastValue !== false) return lastValue;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      const detail = lastError ? `: ${lastError.message}` : lastValue !== undefined ? ` (last: ${JSON.stringify(lastValue)})` : '';
      throw new Error(`timed out after ${timeout} ms waiting for ${description}${detail}`);
    }
    await sleep(interval);
  }
}

// Holds for `duration` that `probe` keeps returning a true value; fails at the first false one.
export async function holdsFor(description, probe, { duration = 1500, interval = 100 } = {}) {
  const end = Date.now() + duration;
  while (Date.now() < end) {
    if (!(await probe())) throw new Error(`no longer true: ${description}`);
    await sleep(interval);
  }
}
