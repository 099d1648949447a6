// Copies made elsewhere appear in the open window, and the search finds them with or without
// accents.
import { makePng } from '../lib/png.mjs';
import { copyEach, documentKept, listed, markDocument, search, waitListed, waitTop } from '../lib/page.mjs';
import { seconds, waitFor } from '../lib/wait.mjs';


// Draws each character alone in the font of the list's texts and describes the result: how many
// pixels it inked and how many of those are coloured. A character without a glyph is drawn as the
// same empty box as every other one.
const DRAW_GLYPHS = `
  const [characters] = arguments;
  const style = getComputedStyle(document.querySelector('.history-item .text-preview'));
  const canvas = document.createElement('canvas');
  canvas.width = 48;
  canvas.height = 48;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  return characters.map((character) => {
    context.clearRect(0, 0, 48, 48);
    context.font = style.fontSize + ' ' + style.fontFamily;
    context.fillStyle = '#808080';
    context.textBaseline = 'middle';
    context.fillText(character, 8, 24);
    const pixels = context.getImageData(0, 0, 48, 48).data;
    let inked = 0;
    let coloured = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      if (pixels[i + 3] === 0) continue;
      inked += 1;
      if (Math.max(pixels[i], pixels[i + 1], pixels[i + 2]) - Math.min(pixels[i], pixels[i + 1], pixels[i + 2]) > 40) coloured += 1;
    }
    return { character, inked, coloured, picture: Array.from(pixels.filter((_, i) => i % 4 === 3)).join(',') };
  });`;

export const journeys = [
  {
    name: 'copies of texts and of a PNG appear at the top without a reload',
    async run(world) {
      const driver = await world.openSession();
      await world.pageReady();
      await markDocument(driver);
      const owners = world.children;
      await world.desktop.copy(owners, 'first copy');
      await waitTop(driver, 'first copy');
      await world.desktop.copy(owners, 'second copy\nwith two lines');
      await waitTop(driver, 'second copy\nwith two lines');
      await world.desktop.copy(owners, makePng(64, 48), { target: 'image/png' });
      await waitTop(driver, '64 × 48 clipboard image');
      // Copying an older text again moves it to the top instead of adding it twice.
      await world.desktop.copy(owners, 'first copy');
      await waitListed(driver, ['first copy', '64 × 48 clipboard image', 'second copy\nwith two lines']);
      if (!(await documentKept(driver))) throw new Error('the page was reloaded');

      const rows = await world.query('SELECT kind, text, width, height, image_path, thumbnail_path FROM clipboard_items ORDER BY captured_at DESC');
      // What was on the clipboard when the program started is its baseline, never stored.
      if (rows.some((row) => row.text === world.baseline.text)) throw new Error('the content present at start was stored');
      if (rows.length !== 3 || rows[1].kind !== 'image' || rows[1].width !== 64 || rows[1].height !== 48) {
        throw new Error(`database rows: ${JSON.stringify(rows)}`);
      }
      // The thumbnail reaches the page through the asset protocol.
      await waitFor('the thumbnail to load', () =>
        driver.execute("const img = document.querySelector('.history-item img.thumbnail'); return Boolean(img && img.complete && img.naturalWidth > 0);"),
      );
      await world.screenshot('history');
    },
  },
  {
    name: 'search matches with and without accents',
    async run(world) {
      const driver = await world.openSession();
      await world.pageReady();
      await copyEach(world, driver, ['Crème brûlée', 'creme fraiche', 'Ärger im Büro', 'plain words']);
      const cases = [
        { query: 'creme', expect: ['creme fraiche', 'Crème brûlée'] },
        { query: 'CRÈME', expect: ['creme fraiche', 'Crème brûlée'] },
        { query: 'brulee', expect: ['Crème brûlée'] },
        { query: 'arger buro', expect: ['Ärger im Büro'] },
        { query: 'büro ärger', expect: ['Ärger im Büro'] },
        { query: 'nothing like it', expect: [] },
      ];
      for (const { query, expect } of cases) {
        await search(driver, query);
        try {
          if (expect.length === 0) {
            await driver.waitFind("//div[contains(@class,'empty-state')]/strong[normalize-space()='No matching entries']");
          } else {
            await waitListed(driver, expect, { timeout: seconds(10) });
          }
        } catch (error) {
          throw new Error(`search "${query}": ${error.message} (listed ${JSON.stringify(await listed(driver))})`);
        }
      }
    },
  },
  {
    name: 'CJK texts and emoji show their own glyphs, the emoji in colour',
    async run(world) {
      const driver = await world.openSession();
      await world.pageReady();
      const text = '漢字とかな、한국어 😀 🎉 🚀';
      await copyEach(world, driver, [text]);
      const glyphs = await driver.execute(DRAW_GLYPHS, [['漢', '字', 'か', '한', '😀', '🎉', '🚀']]);
      const pictures = new Set(glyphs.map((glyph) => glyph.picture));
      // Seven characters, seven different drawings: none of them is the box of a missing glyph.
      if (pictures.size !== glyphs.length || glyphs.some((glyph) => glyph.inked < 20)) {
        throw new Error(`glyphs: ${JSON.stringify(glyphs.map(({ character, inked, coloured }) => ({ character, inked, coloured })))}`);
      }
      for (const glyph of glyphs.slice(4)) {
        if (glyph.coloured < 20) throw new Error(`the emoji ${glyph.character} is not drawn in colour (${glyph.coloured} coloured pixels)`);
      }
      await waitFor('the new entry to finish its entrance', () => driver.execute("return document.querySelector('.history-item').getAnimations().length === 0;"));
      await world.screenshot('cjk-and-emoji');
    },
  },
];
