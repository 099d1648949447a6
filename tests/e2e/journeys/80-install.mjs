// The installed program: `cmake --install` into a prefix of the journey's own, the program started
// through its desktop entry as a desktop launcher starts it, start at login from the installed
// copy, and removal through the install manifest.
import { access, readdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { execArguments } from '../lib/desktop.mjs';
import { openSettings, switchStartAtLogin } from '../lib/page.mjs';
import { check, processesOf } from '../lib/process.mjs';
import { seconds, waitFor } from '../lib/wait.mjs';
import { Skip } from '../lib/world.mjs';

const DESKTOP_ENTRY = 'share/applications/org.quillmarch.app.desktop';
// Everything an install puts in the prefix: the program (its page is compiled into it), its
// desktop entry and its icons. No test, benchmark or build tool.
const INSTALLED = [
  'bin/quillmarch',
  DESKTOP_ENTRY,
  ...[32, 128, 256].map((size) => `share/icons/hicolor/${size}x${size}/apps/org.quillmarch.app.png`),
].sort();

// Installs the build in `buildDir` into `prefix` and returns the installed files as the install
// manifest lists them. cmake writes that manifest into the build directory, where it is the record
// of the user's own install (the one the README's removal reads): it is put back as it was.
async function install(world, buildDir, prefix) {
  const manifest = path.join(buildDir, 'install_manifest.txt');
  const before = await readFile(manifest).catch(() => null);
  try {
    await check('cmake', ['--install', buildDir, '--prefix', prefix], { env: world.env(), timeout: seconds(60) });
    return (await readFile(manifest, 'utf8')).split('\n').filter(Boolean);
  } finally {
    if (before === null) await rm(manifest, { force: true });
    else await writeFile(manifest, before);
  }
}

// desktop-file-validate accepts the entry without an error, a warning or a hint.
async function validate(entry) {
  const { stdout, stderr } = await check('desktop-file-validate', [entry]);
  if (`${stdout}${stderr}`.trim() !== '') throw new Error(`desktop-file-validate ${entry}: ${stdout}${stderr}`);
}

// Every path under `dir` that is not a directory, relative to it.
async function filesUnder(dir) {
  const entries = await readdir(dir, { recursive: true, withFileTypes: true });
  return entries.filter((entry) => !entry.isDirectory()).map((entry) => path.relative(dir, path.join(entry.parentPath, entry.name))).sort();
}

// Opens a desktop entry as a desktop does: gio launch starts what its Exec names and returns. The
// program keeps gio's output, which the journey keeps for a failure report.
async function gioLaunch(world, entry, env) {
  const gio = world.children.start(`gio launch ${path.basename(entry)}`, 'gio', ['launch', entry], { env });
  const exit = await gio.waitExit(seconds(30));
  if (exit.code !== 0) throw new Error(`gio launch ${entry} ended with ${JSON.stringify(exit)}: ${gio.output}`);
}

// Waits until exactly one process runs `executable` and returns it; the journey ends it.
async function startedProcess(world, executable, description) {
  const [found] = await waitFor(description, async () => {
    const running = await processesOf(executable);
    return running.length === 1 ? running : null;
  }, { timeout: seconds(30) });
  world.children.adopt(description, found.pid);
  return found;
}

// Ends a program that the journey did not start itself, as the session does at logout.
async function endProcess(executable, { pid }) {
  process.kill(pid, 'SIGTERM');
  await waitFor(`${executable} to end`, async () => (await processesOf(executable)).length === 0);
}

export const journeys = [
  {
    name: 'the installed program starts from its desktop entry, starts at login from its prefix, and uninstalls cleanly',
    timeout: 240,
    async run(world) {
      // The program sits at the top of its CMake build directory.
      const buildDir = path.dirname(world.program);
      await access(path.join(buildDir, 'cmake_install.cmake')).catch(() => {
        throw new Skip(`${world.program} is not in a CMake build directory`);
      });
      const prefix = path.join(world.root, 'prefix');
      const installed = path.join(prefix, 'bin/quillmarch');
      const manifest = await install(world, buildDir, prefix);
      const listed = manifest.map((file) => path.relative(prefix, file)).sort();
      if (JSON.stringify(listed) !== JSON.stringify(INSTALLED)) throw new Error(`install manifest: ${JSON.stringify(listed)}`);
      if (JSON.stringify(await filesUnder(prefix)) !== JSON.stringify(INSTALLED)) throw new Error(`installed: ${JSON.stringify(await filesUnder(prefix))}`);
      if (((await stat(installed)).mode & 0o111) !== 0o111) throw new Error('the installed program is not executable');
      const entry = path.join(prefix, DESKTOP_ENTRY);
      await validate(entry);

      // A desktop launcher runs the entry's Exec, found through PATH; the journey's prefix comes first.
      const env = { PATH: `${path.join(prefix, 'bin')}:${process.env.PATH}` };
      await world.placeBaseline();
      await gioLaunch(world, entry, world.env(env));
      await waitFor('the window "Quillmarch" to appear', () => world.windowShown(), { timeout: seconds(30) });
      const launched = await startedProcess(world, installed, 'the program started by gio');
      await world.captureReady();
      const copied = 'copied while the installed program runs';
      await world.desktop.copy(world.children, copied);
      await waitFor('the copy in the history', async () => (await world.texts()).includes(copied));
      await endProcess(installed, launched);

      // Start at login, switched on in the installed program, names the installed program.
      await world.useProgram(installed);
      const driver = await world.openSession({ env });
      await world.pageReady();
      await openSettings(driver);
      await switchStartAtLogin(driver, true);
      const autostart = await readFile(world.autostartEntry, 'utf8');
      if (JSON.stringify(execArguments(autostart)) !== JSON.stringify([installed, '--background'])) throw new Error(`autostart entry: ${autostart}`);
      await world.closeSession();
      await validate(world.autostartEntry);
      // The session starts it at login as gio does: the installed program, in the background.
      await gioLaunch(world, world.autostartEntry, world.env());
      const login = await startedProcess(world, installed, 'the program started at login');
      if (JSON.stringify(login.args) !== JSON.stringify([installed, '--background'])) throw new Error(`started at login as ${JSON.stringify(login.args)}`);
      await endProcess(installed, login);

      // Removal as the README gives it: every file the manifest lists, and nothing of the program is left.
      const kept = path.join(world.root, 'install_manifest.txt');
      await writeFile(kept, manifest.join('\n'));
      await check('sh', ['-c', 'xargs rm < "$1"', 'sh', kept], { env: world.env() });
      const left = await filesUnder(prefix);
      if (left.length > 0) throw new Error(`left in the prefix: ${JSON.stringify(left)}`);
    },
  },
];
