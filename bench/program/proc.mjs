// What the program's measuring scripts read of a running program and of the machine: its process
// tree, its resident memory, and the run's frame (the machine's load before and after, one Xvfb
// desktop for the whole run).
import { readFile, readdir } from 'node:fs/promises';
import { Desktop } from '../../tests/e2e/lib/desktop.mjs';
import { run } from '../../tests/e2e/lib/process.mjs';
import { sleep } from '../../tests/e2e/lib/wait.mjs';

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM", ...).
export async function statusKiB(pid, field) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  return Number(status.match(new RegExp(`${field}:\\s+(\\d+)`))[1]);
}

export const rssKiB = (pid) => statusKiB(pid, 'VmRSS');

// The program's process and every process below it (its web-view processes), the program first.
export async function processTree(pid) {
  const parents = new Map();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = await readFile(`/proc/${name}/stat`, 'utf8').catch(() => null);
    if (!stat) continue;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    parents.set(Number(name), Number(fields[1]));
  }
  const pids = [pid];
  for (let i = 0; i < pids.length; i += 1) {
    for (const [child, parent] of parents) if (parent === pids[i]) pids.push(child);
  }
  return pids;
}

// The resident size once it has stopped moving: samples every 200 ms until `quietMs` pass with
// every sample within `toleranceKiB` of the first one (at most `limitMs`), and returns the last.
export async function settledRssKiB(pid, { toleranceKiB, quietMs, limitMs }) {
  let first = await rssKiB(pid);
  let since = Date.now();
  const until = Date.now() + limitMs;
  for (;;) {
    await sleep(200);
    const now = await rssKiB(pid);
    if (Math.abs(now - first) > toleranceKiB) {
      first = now;
      since = Date.now();
    } else if (Date.now() - since >= quietMs || Date.now() > until) {
      return now;
    }
  }
}

// Runs `body` with one desktop started for it, between two lines that give the machine's load;
// a failure is printed and sets a failing exit status.
export function measureOnDesktop(body) {
  const measure = async () => {
    const { stdout: load } = await run('uptime', []);
    console.log(`machine load before: ${load.trim()}`);
    const desktop = await new Desktop().start();
    try {
      await body(desktop);
    } finally {
      await desktop.stop();
    }
    const { stdout: loadAfter } = await run('uptime', []);
    console.log(`machine load after: ${loadAfter.trim()} (a shared machine: figures are noisy)`);
  };
  measure().catch((error) => {
    console.error(error.stack ?? error);
    process.exitCode = 1;
  });
}
