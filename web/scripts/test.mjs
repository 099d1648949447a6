// npm test: build the page, run the unit tests (Vitest, jsdom), then the browser tests against the build.
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const npx = process.platform === 'win32' ? 'npx.cmd' : 'npx';

function step(name, args, command = npx) {
  console.log(`\n=== ${name} ===`);
  const result = spawnSync(command, args, { cwd: web, stdio: 'inherit', env: process.env });
  return result.status === 0;
}

let ok = step('build', ['run', 'build'], process.platform === 'win32' ? 'npm.cmd' : 'npm');
if (!ok) process.exit(1);
const types = step('type check (sources and tests)', ['--no-install', 'tsc', '--noEmit', '-p', 'tsconfig.json']);
const unit = step('unit tests (vitest, jsdom)', ['--no-install', 'vitest', 'run']);
const browser = step('browser tests (vitest + playwright-core, chromium)', ['--no-install', 'vitest', 'run', '--config', 'vitest.e2e.config.ts']);
ok = types && unit && browser;
console.log(`\nweb tests: types ${types ? 'passed' : 'FAILED'}, unit ${unit ? 'passed' : 'FAILED'}, browser ${browser ? 'passed' : 'FAILED'}`);
process.exit(ok ? 0 : 1);
