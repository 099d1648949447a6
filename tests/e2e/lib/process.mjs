// Child processes of the suite: commands run to completion with a time limit, and long-running
// processes that are tracked so that every one of them is ended when its owner is done.
import { spawn } from 'node:child_process';
import { readdir, readFile, readlink } from 'node:fs/promises';
import { seconds, waitFor } from './wait.mjs';

// Runs `command` with `args` (no shell) and resolves with {code, signal, stdout, stderr}; stdout
// is a Buffer when `binary` is set. Never rejects for a non-zero status; rejects on timeout.
export function run(command, args, { env, input, timeout = seconds(30), binary = false, cwd } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env, cwd, stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => err.push(chunk));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${command} ${args.join(' ')} did not finish within ${timeout} ms`));
    }, timeout);
    child.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      const stdout = Buffer.concat(out);
      resolve({ code, signal, stdout: binary ? stdout : stdout.toString('utf8'), stderr: Buffer.concat(err).toString('utf8') });
    });
    child.stdin.on('error', () => {});
    if (input !== undefined) child.stdin.end(input);
    else child.stdin.end();
  });
}

// Like run, but rejects unless the command exits with status 0.
export async function check(command, args, options) {
  const result = await run(command, args, options);
  if (result.code !== 0) {
    throw new Error(`${command} ${args.join(' ')} exited with ${result.code ?? result.signal}: ${result.stderr.trim()}`);
  }
  return result;
}

// A long-running child whose exit is observed and whose output is kept for the failure report.
export class Child {
  // `detached`: the child leads a session (and process group) of its own, as a program started from
  // a terminal leads its job's group.
  constructor(name, command, args, { env, cwd, stdio, detached = false } = {}) {
    this.name = name;
    this.output = '';
    this.exit = null; // {code, signal} once ended
    this.process = spawn(command, args, { env, cwd, detached, stdio: stdio ?? ['ignore', 'pipe', 'pipe'] });
    this.pid = this.process.pid;
    const keep = (chunk) => {
      this.output += chunk.toString('utf8');
      if (this.output.length > 200_000) this.output = this.output.slice(-100_000);
    };
    this.process.stdout?.on('data', keep);
    this.process.stderr?.on('data', keep);
    this.ended = new Promise((resolve) => {
      this.process.on('error', (error) => {
        this.output += `\n[spawn failed: ${error.message}]`;
        this.exit = { code: null, signal: null, error };
        resolve(this.exit);
      });
      this.process.on('exit', (code, signal) => {
        this.exit = { code, signal };
        resolve(this.exit);
      });
    });
  }

  get running() {
    return this.exit === null;
  }

  async waitExit(timeout = seconds(20)) {
    return waitFor(`${this.name} to exit`, () => this.exit, { timeout });
  }

  // Ends the process: SIGTERM, then SIGKILL after a grace period.
  async stop(grace = seconds(5)) {
    if (!this.running) return this.exit;
    this.process.kill('SIGTERM');
    const timer = setTimeout(() => this.running && this.process.kill('SIGKILL'), grace);
    await this.ended;
    clearTimeout(timer);
    return this.exit;
  }
}

// Every long-running child of one owner (the suite, or one journey), ended together in reverse.
export class ChildGroup {
  constructor() {
    this.children = [];
  }

  start(name, command, args, options) {
    const child = new Child(name, command, args, options);
    this.children.push(child);
    return child;
  }

  // Adopts a process the suite did not spawn itself (the program started by the driver), by pid.
  adopt(name, pid) {
    const entry = { name, pid, adopted: true };
    this.children.push(entry);
    return entry;
  }

  async stopAll() {
    for (const child of [...this.children].reverse()) {
      if (child.adopted) {
        try {
          process.kill(child.pid, 'SIGKILL');
        } catch {
          // already gone
        }
      } else {
        await child.stop();
      }
    }
    this.children = [];
  }
}

export function isAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// The running processes whose executable is `executable` (an ended one, a zombie, has none), each
// as {pid, args}: for processes that the suite did not start itself.
export async function processesOf(executable) {
  const found = [];
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    if ((await readlink(`/proc/${name}/exe`).catch(() => null)) !== executable) continue;
    const cmdline = await readFile(`/proc/${name}/cmdline`, 'utf8').catch(() => null);
    if (cmdline !== null) found.push({ pid: Number(name), args: cmdline.split('\0').slice(0, -1) });
  }
  return found;
}

// The processes that the program started (the web view's), and theirs.
export async function descendants(pid) {
  const parents = new Map();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = await readFile(`/proc/${name}/stat`, 'utf8').catch(() => '');
    if (stat) parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
  }
  const family = new Set([pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [child, parent] of parents) {
      if (family.has(parent) && !family.has(child)) {
        family.add(child);
        grew = true;
      }
    }
  }
  family.delete(pid);
  return [...family];
}

// The page's processes among the processes that `pid` started (their name is cut to 15 bytes).
export async function webProcesses(pid) {
  const found = [];
  for (const member of await descendants(pid)) {
    const stat = await readFile(`/proc/${member}/stat`, 'utf8').catch(() => '');
    const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
    if (stat.includes('(WebKitWebProces') && state !== 'Z') found.push(member);
  }
  return found;
}
