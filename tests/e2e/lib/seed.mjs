// A history of many entries for the measurements: the program makes its database once (a login
// launch, ended as soon as the schema is there), then the rows are added with sqlite3 and the
// retention rules widened so that opening the store keeps them all. By default the texts are a few
// lines each, some long; with `textBytes` every text is about that long.
import { check } from './process.mjs';
import { seconds, waitFor } from './wait.mjs';

export async function seedHistory(world, count, { textBytes } = {}) {
  const first = world.launch(['--background']);
  await waitFor('the database schema', async () => {
    const rows = await world.query("SELECT COUNT(*) AS n FROM retention").catch(() => []);
    return rows.length === 1;
  }, { timeout: seconds(30) });
  await first.stop();
  const now = Date.now();
  // Distinct texts, content keys and capture times.
  const filler = (bytes) => `substr(replace(hex(zeroblob(${Math.ceil(bytes / 12)})), '00', 'lorem ipsum '), 1, ${bytes})`;
  const text = textBytes
    ? `printf('Entry %d: ', i) || ${filler(textBytes)}`
    : `printf('Entry %d: the quick brown fox jumps over the lazy dog %s', i,
                  CASE WHEN i % 10 = 0 THEN ${filler(2000)}
                       ELSE 'and some more words ' || i END)`;
  const sql = `
    UPDATE retention SET max_items = 10000, max_age_days = 3650;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
    INSERT INTO clipboard_items (id, kind, text, hash, created_at, captured_at, pinned)
    SELECT printf('%08x-%04x-4%03x-a%03x-%012x', i, i % 65536, i % 4096, (i * 7) % 4096, i),
           'text',
           ${text},
           lower(hex(randomblob(32))),
           ${now} - (${count} - i) * 1000,
           ${now} - (${count} - i) * 1000,
           0
    FROM n;`;
  await check('sqlite3', [world.dbPath, sql]);
}
