// A private X desktop for the suite: Xvfb with a real window manager (openbox, so that focus goes
// back to the previous window when one is hidden, as on a desktop), and the desktop tools a user
// stands in for: xclip (the clipboard), xdotool (keys, windows), xwininfo (geometry).
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { check, run, ChildGroup } from './process.mjs';
import { seconds, waitFor } from './wait.mjs';

export class Desktop {
  constructor() {
    this.children = new ChildGroup();
    this.display = null;
  }

  // Starts Xvfb on a free display number (it reports the number it took) and openbox on it.
  async start({ width = 1280, height = 1024 } = {}) {
    // The window manager and the tools get a home of their own: the real one is never touched.
    this.home = await mkdtemp(path.join(tmpdir(), 'qm-desktop-'));
    const xvfb = this.children.start('Xvfb', 'Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
    });
    const number = await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => reject(new Error(`Xvfb did not report a display: ${xvfb.output}`)), seconds(30));
      xvfb.process.stdio[3].on('data', (chunk) => {
        text += chunk.toString();
        if (text.includes('\n')) {
          clearTimeout(timer);
          resolve(text.trim());
        }
      });
      xvfb.ended.then(() => {
        clearTimeout(timer);
        reject(new Error(`Xvfb ended at start: ${xvfb.output}`));
      });
    });
    this.display = `:${number}`;
    this.children.start('openbox', 'openbox', ['--sm-disable'], { env: this.env() });
    await waitFor('openbox to manage the screen', async () => {
      const { code, stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: this.env() });
      return code === 0 && /window id/.test(stdout);
    }, { timeout: seconds(30) });
    return this;
  }

  async stop() {
    await this.children.stopAll();
    if (this.home) await rm(this.home, { recursive: true, force: true });
  }

  // The environment of a process on this display, on top of `extra`.
  env(extra = {}) {
    const home = this.home;
    return {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_DATA_HOME: path.join(home, 'data'),
      DISPLAY: this.display,
      ...extra,
    };
  }

  exec(command, args, options = {}) {
    return check(command, args, { ...options, env: this.env(options.env) });
  }

  // --- the clipboard -------------------------------------------------------------------------

  // Puts `content` (a text or a Buffer) on the CLIPBOARD with the given target, as another
  // application would: xclip keeps owning the selection until another client takes it. The owner
  // belongs to `group` so that the journey ends it.
  async copy(group, content, { target } = {}) {
    const args = ['-selection', 'clipboard', '-quiet', '-i'];
    if (target) args.push('-t', target);
    const what = typeof content === 'string' ? JSON.stringify(content.length > 60 ? `${content.slice(0, 60)}…` : content) : `${content.length} bytes`;
    const owner = group.start(`xclip owning ${what} as ${target ?? 'text'}`, 'xclip', args, { env: this.env(), stdio: ['pipe', 'pipe', 'pipe'] });
    owner.process.stdin.end(content);
    // xclip owns the selection once it answers for it.
    // A busy owner (one serving a large transfer) may not answer a probe: each probe is short.
    await waitFor('xclip to own the clipboard', async () => {
      const { code, stdout } = await run('xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o'], { env: this.env(), timeout: seconds(5) });
      return code === 0 && stdout.includes(target ?? 'UTF8_STRING') && owner.running;
    }, { timeout: seconds(30) });
    return owner;
  }

  // The CLIPBOARD's text, or null when there is none.
  async clipboardText() {
    const { code, stdout } = await run('xclip', ['-selection', 'clipboard', '-o'], { env: this.env() });
    return code === 0 ? stdout : null;
  }

  async clipboardTargets() {
    const { code, stdout } = await run('xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o'], { env: this.env() });
    return code === 0 ? stdout.split('\n').filter(Boolean) : [];
  }

  // --- keys and windows --------------------------------------------------------------------

  async key(...keys) {
    await this.exec('xdotool', ['key', '--clearmodifiers', ...keys]);
  }

  // Ids of the top-level windows titled exactly `title`; only mapped ones when `visible`.
  async windows(title, { visible = false } = {}) {
    const args = ['search', '--name', `^${title}$`];
    if (visible) args.splice(1, 0, '--onlyvisible');
    const { stdout } = await run('xdotool', args, { env: this.env() });
    return stdout.split('\n').filter(Boolean);
  }

  async isShown(title) {
    return (await this.windows(title, { visible: true })).length > 0;
  }

  // Width and height of the window's client area, as xwininfo reports them.
  async geometry(windowId) {
    const { stdout } = await this.exec('xwininfo', ['-id', windowId]);
    const number = (label) => Number(stdout.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
    return { width: number('Width'), height: number('Height'), x: number('Absolute upper-left X'), y: number('Absolute upper-left Y') };
  }

  // Clicks the first mouse button at (`x`, `y`) of the window's client area.
  async click(windowId, x, y) {
    await this.exec('xdotool', ['mousemove', '--window', windowId, String(Math.round(x)), String(Math.round(y)), 'click', '1']);
  }

  // The pixels of a window as the X server holds them (xwd), without xwd's header and colour map;
  // null when it cannot be read.
  async pixels(windowId) {
    const { code, stdout } = await run('xwd', ['-silent', '-id', windowId], { env: this.env(), binary: true });
    if (code !== 0 || stdout.length < 100) return null;
    const headerSize = stdout.readUInt32BE(0);
    const colours = stdout.readUInt32BE(19 * 4);
    return stdout.subarray(headerSize + colours * 12);
  }

  async activeWindow() {
    const { code, stdout } = await run('xdotool', ['getactivewindow'], { env: this.env() });
    return code === 0 ? stdout.trim() : null;
  }

  async activate(windowId) {
    await this.exec('xdotool', ['windowactivate', '--sync', windowId], { timeout: seconds(20) });
  }
}

// A terminal that stands in for the application the user pastes into: Control+V pastes the
// CLIPBOARD, and whatever arrives is written unchanged to `file`.
export async function startPasteTarget(desktop, group, file, title = 'paste-target') {
  const terminal = group.start('xterm', 'xterm', [
    '-title', title,
    '-xrm', 'XTerm*VT100.translations: #override Ctrl<Key>V: insert-selection(CLIPBOARD)',
    '-e', 'sh', '-c', `stty -icanon -echo; exec cat > '${file}'`,
  ], { env: desktop.env() });
  const id = await waitFor('the paste target to be mapped', async () => (await desktop.windows(title, { visible: true }))[0]);
  return { terminal, id };
}

// The arguments of a desktop entry's Exec line: words, double-quoted ones with \" \` \$ \\ escapes.
export function execArguments(entry) {
  const line = entry.split('\n').find((text) => text.startsWith('Exec='))?.slice('Exec='.length) ?? '';
  const words = [];
  const pattern = /"((?:[^"\\]|\\.)*)"|(\S+)/g;
  for (const match of line.matchAll(pattern)) words.push(match[1] !== undefined ? match[1].replace(/\\(.)/g, '$1') : match[2]);
  return words;
}
