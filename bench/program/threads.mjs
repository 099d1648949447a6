// The run time of every thread of a few processes over a span, read from /proc: the time each
// thread has spent on a CPU (the first field of /proc/<pid>/task/<tid>/schedstat, in ns) and its
// name (comm, at most 15 bytes). The threads are read again every second during the span, so that
// a thread that ends within it still counts up to its last reading; a thread that starts within it
// counts from zero.
import { readFile, readdir } from 'node:fs/promises';
import { sleep } from '../../tests/e2e/lib/wait.mjs';

// tid → { pid, tid, name, runNs } for the live threads of `pid`; none once it has ended.
async function threadsOf(pid) {
  const threads = new Map();
  for (const name of await readdir(`/proc/${pid}/task`).catch(() => [])) {
    const tid = Number(name);
    const [comm, schedstat] = await Promise.all([
      readFile(`/proc/${pid}/task/${tid}/comm`, 'utf8').catch(() => null),
      readFile(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').catch(() => null),
    ]);
    if (comm === null || schedstat === null) continue; // ended meanwhile
    threads.set(tid, { pid, tid, name: comm.trim(), runNs: Number(schedstat.split(' ')[0]) });
  }
  return threads;
}

async function threadsOfAll(pids) {
  const all = new Map();
  for (const threads of await Promise.all(pids.map(threadsOf))) for (const [tid, thread] of threads) all.set(tid, thread);
  return all;
}

// Runs for `seconds` and returns, for every thread of `pids` seen meanwhile, its run time within
// the span: [{ pid, tid, name, runMs }].
export async function threadRunTimes(pids, seconds) {
  const start = await threadsOfAll(pids);
  const last = new Map(start);
  const until = Date.now() + seconds * 1000;
  while (Date.now() < until) {
    await sleep(Math.min(1000, until - Date.now()));
    for (const [tid, thread] of await threadsOfAll(pids)) last.set(tid, thread);
  }
  return [...last.values()].map((thread) => ({
    pid: thread.pid,
    tid: thread.tid,
    name: thread.name,
    runMs: (thread.runNs - (start.get(thread.tid)?.runNs ?? 0)) / 1e6,
  }));
}
