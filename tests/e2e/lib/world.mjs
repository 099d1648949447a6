// One journey's world: a fresh temporary home with its own XDG data, config and runtime
// directories, the program started either through WebDriver (to drive its page) or directly (as a
// second launch or a login launch), and checks through the database, the clipboard and the screen.
//
// The capture loop takes the first content it sees after it starts as its baseline and never stores
// it. So that a journey's first copy is never taken for that baseline, each program the journey
// starts finds a known text of the journey's own on the CLIPBOARD, and the journey is ready for
// copies only once the program has read it (xclip counts the requests that it serves).
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { check, run, ChildGroup, isAlive } from './process.mjs';
import { seconds, sleep, waitFor } from './wait.mjs';
import { Driver } from './webdriver.mjs';

export const TITLE = 'Quillmarch';
// The application name the program gives its automation session (the driver matches it).
export const BROWSER_NAME = 'Quillmarch';
export const APP_ID = 'org.quillmarch.app';
export const SETUP_FAILURE = 'Failed to setup app: error encountered during setup hook: ';

export class World {
  constructor({ desktop, program, artefacts, name }) {
    this.desktop = desktop;
    this.program = program;
    this.artefacts = artefacts;
    this.name = name;
    this.children = new ChildGroup();
    this.driver = null;
    this.launches = 0;
    this.cleanups = [];
    this.baselines = 0;
    this.baseline = null; // {text, owner} of the program started last
  }

  // Runs `fn` when the journey ends, before its temporary home is removed (last added, first run).
  onCleanup(fn) {
    this.cleanups.push(fn);
  }

  async create() {
    this.root = await mkdtemp(path.join(tmpdir(), 'qm-e2e-'));
    this.home = path.join(this.root, 'home');
    this.dataHome = path.join(this.root, 'data');
    this.configHome = path.join(this.root, 'config');
    this.runtimeDir = path.join(this.root, 'runtime');
    for (const dir of [this.home, this.dataHome, this.configHome, this.runtimeDir]) await mkdir(dir, { recursive: true });
    await chmod(this.runtimeDir, 0o700);
    this.dataDir = path.join(this.dataHome, APP_ID);
    this.dbPath = path.join(this.dataDir, 'history.sqlite');
    this.autostartEntry = path.join(this.configHome, 'autostart', 'Quillmarch.desktop');
    this.launcher = path.join(this.root, 'launch-program');
    await this.writeLauncher();
    return this;
  }

  // From now on the journey starts `program` (through the driver and directly): an installed copy,
  // for example.
  async useProgram(program) {
    this.program = program;
    await this.writeLauncher();
  }

  // The driver runs the program through this launcher, which records what the driver hides:
  // the program's pid, its standard error and its exit status.
  async writeLauncher() {
    await writeFile(
      this.launcher,
      [
        '#!/bin/sh',
        `dir='${this.root}'`,
        'date +%s%3N >"$dir/program.started"',
        `'${this.program}' "$@" >>"$dir/program.out" 2>&1 &`,
        'child=$!',
        'echo "$child" >"$dir/program.pid"',
        'wait "$child"',
        'echo "$?" >"$dir/program.status"',
        '',
      ].join('\n'),
      { mode: 0o755 },
    );
  }

  // The environment of every process of the journey; the real home is never touched.
  env(extra = {}) {
    return this.desktop.env({
      HOME: this.home,
      XDG_DATA_HOME: this.dataHome,
      XDG_CONFIG_HOME: this.configHome,
      XDG_CACHE_HOME: path.join(this.root, 'cache'),
      XDG_RUNTIME_DIR: this.runtimeDir,
      NO_AT_BRIDGE: '1',
      ...extra,
    });
  }

  // --- starting the program -------------------------------------------------------------------

  // Starts the program through WebDriver in automation mode and attaches to its window "main".
  // Returns the driver; the program's pid is `this.pid` afterwards.
  async openSession({ args = [], env = {} } = {}) {
    if (this.driver) await this.closeSession();
    await this.placeBaseline();
    await rm(path.join(this.root, 'program.pid'), { force: true });
    await rm(path.join(this.root, 'program.status'), { force: true });
    this.driver = await new Driver(this.children).start(this.env(env));
    await this.driver.newSession({ browserName: BROWSER_NAME, binary: this.launcher, args: ['--automation', ...args] });
    this.pid = Number(await waitFor('the program pid', async () => (await readFile(path.join(this.root, 'program.pid'), 'utf8')).trim()));
    this.children.adopt('quillmarch', this.pid);
    return this.driver;
  }

  // Ends the session (the program quits) and its driver.
  async closeSession() {
    await this.driver.deleteSession();
    await this.sessionExit().catch(() => {});
    await this.driver.process.stop();
    this.driver = null;
  }

  // When the launcher started the program (epoch ms).
  async sessionStarted() {
    return Number((await readFile(path.join(this.root, 'program.started'), 'utf8')).trim());
  }

  // Waits until the page has loaded its history (the list or its empty state is shown) and the
  // program has taken its capture baseline, so that the next copy is stored.
  async pageReady() {
    await this.driver.waitFind('.history-list, .empty-state:not([role="status"])', { timeout: seconds(30) });
    await this.captureReady();
  }

  // --- the capture baseline -----------------------------------------------------------------

  // Puts a text of the journey's own on the CLIPBOARD before a program starts; that program's
  // first look at the clipboard takes it as its baseline.
  async placeBaseline(text = `e2e baseline ${this.baselines + 1} of ${path.basename(this.root)}`) {
    this.baselines += 1;
    this.baseline = { text, owner: await this.desktop.copy(this.children, text) };
    return this.baseline;
  }

  // Waits until the program started last has read the baseline: xclip reports "Waiting for
  // selection request number N" before each request it serves, so N = 2 means one was served.
  async captureReady() {
    if (!this.baseline) throw new Error('no baseline was placed before the program started');
    const { owner } = this.baseline;
    await waitFor('the program to read the baseline on the clipboard', () => {
      if (servedRequests(owner.output) >= 1) return true;
      if (!owner.running) throw new Error(`the baseline's owner ended before a read: ${owner.output}`);
      return false;
    }, { timeout: seconds(30) });
  }

  // The exit status of the program started through the driver, once it has ended.
  async sessionExit(timeout = seconds(20)) {
    const text = await waitFor('the program to end', async () => {
      try {
        return (await readFile(path.join(this.root, 'program.status'), 'utf8')).trim() || null;
      } catch {
        return null;
      }
    }, { timeout });
    return Number(text);
  }

  async programOutput() {
    return readFile(path.join(this.root, 'program.out'), 'utf8').catch(() => '');
  }

  // Starts the program directly, as a login launch or a second launch would.
  // `detached`: in a session and process group of its own, so that the group can be signalled.
  launch(args = [], { env = {}, detached = false } = {}) {
    this.launches += 1;
    return this.children.start(`quillmarch #${this.launches}`, this.program, args, { env: this.env(env), detached });
  }

  // --- checks -------------------------------------------------------------------------------------

  // Rows of a query on the history database, as objects (sqlite3's JSON mode).
  async query(sql, dbPath = this.dbPath) {
    // The program may be writing: wait for its lock as the program waits for ours.
    const { stdout } = await check('sqlite3', ['-json', '-cmd', '.timeout 5000', dbPath, sql], { env: this.env() });
    return stdout.trim() === '' ? [] : JSON.parse(stdout);
  }

  async texts() {
    return (await this.query("SELECT text FROM clipboard_items WHERE kind = 'text' ORDER BY pinned DESC, captured_at DESC, rowid DESC")).map((row) => row.text);
  }

  async windowShown() {
    return this.desktop.isShown(TITLE);
  }

  async mainWindowId() {
    return waitFor('the window "Quillmarch" to be mapped', async () => (await this.desktop.windows(TITLE, { visible: true }))[0]);
  }

  // Saves a screenshot of the program's window (through the driver) as a test artefact.
  async screenshot(label) {
    if (!this.driver?.session) return null;
    const file = path.join(this.artefacts, `${this.name.replace(/[^a-z0-9]+/gi, '-')}-${label}.png`);
    await mkdir(this.artefacts, { recursive: true });
    await writeFile(file, await this.driver.screenshot());
    return file;
  }

  // What a failed journey leaves for its reader, next to its screenshot: the error, the program's
  // own standard error, the database's rows and the clipboard owners' logs. Returns the files.
  async keepArtefacts(error) {
    await mkdir(this.artefacts, { recursive: true });
    const base = path.join(this.artefacts, this.name.replace(/[^a-z0-9]+/gi, '-'));
    const files = [];
    const keep = async (suffix, text) => {
      await writeFile(`${base}-${suffix}`, text);
      files.push(`${base}-${suffix}`);
    };
    const screenshot = await this.screenshot('failure').catch(() => null);
    if (screenshot) files.push(screenshot);
    const programs = this.children.children.filter((child) => child.output !== undefined && !child.name.startsWith('xclip'));
    const owners = this.children.children.filter((child) => child.output !== undefined && child.name.startsWith('xclip'));
    const log = (children) => children.map((child) => `--- ${child.name} (pid ${child.pid}, ${child.running ? 'running' : `ended ${JSON.stringify(child.exit)}`})\n${child.output}`).join('\n');
    await keep('failure.log', `${error.stack ?? error}\n`);
    await keep('program.log', `--- the program started through the driver\n${await this.programOutput()}\n${log(programs)}`);
    const baseline = this.baseline ? `baseline ${JSON.stringify(this.baseline.text)}\n` : 'no baseline placed\n';
    await keep('xclip.log', baseline + log(owners));
    const rows = {};
    for (const table of ['clipboard_items', 'preferences', 'retention']) {
      rows[table] = await this.query(`SELECT * FROM ${table}`).catch((failure) => `unreadable: ${failure.message}`);
    }
    // Texts are cut short: the rows are for reading, not for restoring.
    const cut = (value) => (typeof value === 'string' && value.length > 300 ? `${value.slice(0, 300)}… (${value.length} characters)` : value);
    await keep('rows.json', JSON.stringify(rows, (key, value) => cut(value), 2));
    return files;
  }

  alive() {
    return this.pid !== undefined && isAlive(this.pid);
  }

  async mode(file) {
    return (await stat(file)).mode & 0o777;
  }

  async cleanup() {
    if (this.driver) await this.driver.deleteSession();
    await this.children.stopAll();
    for (const fn of this.cleanups.reverse()) await fn().catch((error) => console.log(`      clean-up: ${error.message}`));
    // A program that ended on its own after the session closed leaves nothing behind.
    await rm(this.root, { recursive: true, force: true }).catch(async () => {
      await sleep(500);
      await run('rm', ['-rf', this.root]);
    });
  }
}

// How many selection requests an `xclip -quiet` owner has served, from what it printed.
export function servedRequests(output) {
  const numbers = [...output.matchAll(/Waiting for selection request number (\d+)/g)].map((match) => Number(match[1]));
  return numbers.length === 0 ? 0 : Math.max(...numbers) - 1;
}

// Thrown by a journey that cannot run on this machine (for example without the right to mount);
// the runner counts it as skipped with the reason.
export class Skip extends Error {}
