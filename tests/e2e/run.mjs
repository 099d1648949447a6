#!/usr/bin/env node
// The end-to-end suite: the real release program on its own Xvfb with openbox, driven as a user
// would, each journey from a fresh temporary home. Prints one line per journey and a closing
// "N passed, N failed, N skipped" line; exits non-zero when a journey failed.
//
//   node tests/e2e/run.mjs [--program PATH] [--only TEXT]...
//
// Screenshots go to build/e2e-artefacts (git-ignored); so does what a failed journey leaves: its
// error, the program's standard error, the database's rows and the clipboard owners' logs.
import { readdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { Desktop } from './lib/desktop.mjs';
import { Skip, World } from './lib/world.mjs';
import { seconds } from './lib/wait.mjs';
import { run } from './lib/process.mjs';
import { access, rm } from 'node:fs/promises';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

function parseArgs(argv) {
  const options = { program: path.join(root, 'build/release/quillmarch'), only: [], artefacts: path.join(root, 'build/e2e-artefacts') };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === '--program') options.program = path.resolve(argv[++i]);
    else if (arg === '--only') options.only.push(argv[++i]);
    else if (arg === '--artefacts') options.artefacts = path.resolve(argv[++i]);
    else throw new Error(`unknown argument ${arg}`);
  }
  return options;
}

async function loadJourneys() {
  const dir = path.join(here, 'journeys');
  const files = (await readdir(dir)).filter((file) => file.endsWith('.mjs')).sort();
  const journeys = [];
  for (const file of files) {
    const module = await import(pathToFileURL(path.join(dir, file)));
    for (const journey of module.journeys) journeys.push({ ...journey, file });
  }
  return journeys;
}

async function requireTools() {
  const tools = ['Xvfb', 'openbox', 'WebKitWebDriver', 'xclip', 'xdotool', 'xwininfo', 'xprop', 'sqlite3', 'xterm', 'gio', 'desktop-file-validate'];
  const missing = [];
  for (const tool of tools) {
    const { code } = await run('sh', ['-c', `command -v ${tool}`]).catch(() => ({ code: 1 }));
    if (code !== 0) missing.push(tool);
  }
  if (missing.length > 0) throw new Error(`missing tools: ${missing.join(' ')} (run scripts/install-deps)`);
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  await requireTools();
  await access(options.program).catch(() => {
    throw new Error(`no program at ${options.program} (make build-release)`);
  });
  let journeys = await loadJourneys();
  if (options.only.length > 0) journeys = journeys.filter((j) => options.only.some((text) => j.name.includes(text)));

  // Artefacts of this run only: screenshots, and the output of failed journeys.
  await rm(options.artefacts, { recursive: true, force: true });
  const desktop = await new Desktop().start();
  const counts = { passed: 0, failed: 0, skipped: 0 };
  const failures = [];
  try {
    for (const journey of journeys) {
      if (journey.skip) {
        counts.skipped += 1;
        console.log(`skip  ${journey.name} (${journey.skip})`);
        continue;
      }
      const world = await new World({ desktop, program: options.program, artefacts: options.artefacts, name: journey.name }).create();
      const started = Date.now();
      try {
        await withTimeout(journey.run(world), seconds(journey.timeout ?? 180), journey.name);
        counts.passed += 1;
        console.log(`pass  ${journey.name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
      } catch (error) {
        if (error instanceof Skip) {
          counts.skipped += 1;
          console.log(`skip  ${journey.name} (${error.message})`);
          continue;
        }
        counts.failed += 1;
        console.log(`FAIL  ${journey.name} (${((Date.now() - started) / 1000).toFixed(1)} s)\n      ${error.stack ?? error}`);
        const files = await world.keepArtefacts(error).catch((failure) => {
          console.log(`      artefacts not kept: ${failure.message}`);
          return [];
        });
        failures.push({ name: journey.name, files });
      } finally {
        await world.cleanup().catch((error) => console.log(`      clean-up: ${error.message}`));
      }
    }
  } finally {
    await desktop.stop();
  }
  for (const failure of failures) console.log(`failed: ${failure.name} (see ${failure.files.map((file) => path.relative(root, file)).join(', ')})`);
  console.log(`e2e: ${counts.passed} passed, ${counts.failed} failed, ${counts.skipped} skipped`);
  process.exitCode = counts.failed > 0 ? 1 : 0;
}

main().catch((error) => {
  console.error(`e2e: ${error.stack ?? error}`);
  console.log('e2e: 0 passed, 1 failed, 0 skipped');
  process.exitCode = 1;
});
