// Citation styles, copying to the clipboard, BibTeX export and the imports,
// against the real commands; file dialogs are answered by script.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { ORIGIN, SHOTS, gate } from './harness.mjs';
import {
  author,
  issued,
  makeWorks,
  eventually,
  withPage,
  settled,
  syncReport,
} from './fixtures.mjs';

// Queues the answers of the next file dialogs: a path, or 'cancel'.
function answerDialogs(backend, ...answers) {
  backend.child.stdin.write(JSON.stringify({ control: 'dialog', answers }) + '\n');
}

const row = (title) => `#works tr.work:has(td.col-title:text-is("${title}"))`;

const WORKS = [
  {
    type: 'article-journal',
    title: 'Tidal Power',
    author: author('Okafor', 'Ada'),
    issued: issued(2019),
    'container-title': 'Journal of Coasts',
    medium: 'print',
  },
  { type: 'book', title: 'Salt Roads', author: author('Lindqvist', 'Bo'), issued: issued(2004) },
];

async function openWith(under, works = WORKS) {
  const rows = await makeWorks(under.backend, works);
  await under.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ORIGIN });
  await under.goto();
  await under.loaded();
  return rows;
}

async function clipboard(page) {
  return page.evaluate(async () => {
    const found = {};
    for (const item of await navigator.clipboard.read()) {
      for (const type of item.types) found[type] = await (await item.getType(type)).text();
    }
    return found;
  });
}

async function styleDialogSettled(page) {
  await page.waitForFunction(() => !document.querySelector('#style-reload').disabled);
}

test('the citation style dialog', async (t) => {
  await withPage({}, async (under) => {
    const { page } = under;
    await under.context.addInitScript(() => {
      if (location.origin === 'https://app.test')
        localStorage.setItem('cite.style', 'withdrawn-style');
    });
    await openWith(under);
    const status = () => page.textContent('#style-dialog .dialog-status');

    await t.test(
      'a stored style no longer offered selects apa and leaves the stored choice',
      async () => {
        const held = gate();
        under.overrides.set('list_styles', async (args, real) => {
          await held.opened;
          return real();
        });
        await page.click('#citation-style');
        await page.waitForSelector('#style-dialog[open]');
        assert.equal(await status(), 'Loading styles…');
        assert.equal(await page.isDisabled('#style-use'), true);
        assert.equal(await page.isDisabled('#style-reload'), true);
        held.release();
        await styleDialogSettled(page);
        under.overrides.delete('list_styles');
        assert.equal(await status(), '');
        assert.equal(await page.inputValue('#style-list'), 'apa');
        assert.equal(await page.textContent('#style-list option[value="ieee"]'), 'IEEE');
        assert.equal(await page.isEnabled('#style-use'), true);
        assert.equal(
          await page.evaluate(() => localStorage.getItem('cite.style')),
          'withdrawn-style',
        );
        await page.click('#style-dialog [data-close]');
        assert.equal(
          await page.evaluate(() => localStorage.getItem('cite.style')),
          'withdrawn-style',
        );
      },
    );

    await t.test('Use style stores the choice and names it on the button', async () => {
      await page.click('#citation-style');
      await styleDialogSettled(page);
      await page.selectOption('#style-list', 'ieee');
      await page.click('#style-use');
      assert.equal(await page.isVisible('#style-dialog'), false);
      assert.equal(await page.getAttribute('#citation-style', 'title'), 'IEEE');
      assert.equal(await page.evaluate(() => localStorage.getItem('cite.style')), 'ieee');
      // Opened again, the current style is the one chosen.
      await page.click('#citation-style');
      await styleDialogSettled(page);
      assert.equal(await page.inputValue('#style-list'), 'ieee');
      await page.screenshot({ path: join(SHOTS, 'style-dialog.png') });
      await page.click('#style-dialog [data-close]');
    });

    await t.test('an empty list and a failed read, each mended by Reload styles', async () => {
      const cases = [
        [{ ok: true, value: [] }, 'No citation styles are available.'],
        [
          { ok: false, error: 'The style archive is damaged.' },
          'Could not load citation styles: The style archive is damaged.',
        ],
      ];
      for (const [reply, sentence] of cases) {
        under.overrides.set('list_styles', async () => reply);
        await page.click('#citation-style');
        await styleDialogSettled(page);
        assert.equal(await status(), sentence);
        assert.equal(await page.isDisabled('#style-use'), true);
        // Enter in the dialog submits nothing while there is no style.
        await page.focus('#style-list');
        await page.keyboard.press('Enter');
        assert.equal(await page.evaluate(() => localStorage.getItem('cite.style')), 'ieee');
        under.overrides.delete('list_styles');
        await page.click('#style-reload');
        await page.waitForFunction(
          () => document.querySelectorAll('#style-list option').length > 0,
        );
        await styleDialogSettled(page);
        assert.equal(await status(), '');
        await page.click('#style-dialog [data-close]');
      }
    });

    await t.test('the credit link opens the project site in the browser', async () => {
      await page.click('#citation-style');
      await styleDialogSettled(page);
      assert.equal(
        await page.textContent('.style-credit'),
        'Styles are supplied by the Citation Style Language project.',
      );
      const href = await page.getAttribute('#style-credit-link', 'href');
      assert.match(href, /^https:\/\//);
      await page.click('#style-credit-link');
      await under.answered('open_in_browser', 1);
      assert.equal(page.url(), ORIGIN + '/', 'the page itself never follows the link');
      assert.deepEqual(
        under.callsOf('open_in_browser').map((call) => call.args.url),
        [href],
      );
      await eventually(() => under.backend.opened().length > 0);
      assert.deepEqual(under.backend.opened(), [href]);

      under.overrides.set('open_in_browser', async () => ({
        ok: false,
        error: 'No browser is set up.',
      }));
      await page.click('#style-credit-link');
      await under.answered('open_in_browser', 2);
      assert.equal(
        await status(),
        'Could not open the Citation Style Language site: No browser is set up.',
      );
      await page.click('#style-dialog [data-close]');
    });
    assert.deepEqual(await under.problems(), []);
  });
});

test('copying citations to the clipboard', async (t) => {
  await withPage({}, async (under) => {
    const { page, backend } = under;
    // Each test below sets how the page's clipboard behaves before reloading.
    await under.context.addInitScript(() => {
      if (location.origin !== 'https://app.test') return;
      const mode = sessionStorage.getItem('clipboard');
      if (mode === 'refuses-rich') {
        navigator.clipboard.write = () =>
          Promise.reject(new DOMException('Rich items are refused.', 'NotAllowedError'));
      } else if (mode === 'watched') {
        const write = navigator.clipboard.write.bind(navigator.clipboard);
        window.__clipboardWrites = 0;
        navigator.clipboard.write = (items) => {
          window.__clipboardWrites += 1;
          return write(items);
        };
      } else if (mode === 'none') {
        Object.defineProperty(Navigator.prototype, 'clipboard', {
          get: () => undefined,
          configurable: true,
        });
      }
    });
    const rows = await openWith(under);
    // Screen order, which is the library's: by first author.
    const ids = [rows['Salt Roads'].id, rows['Tidal Power'].id];
    const expected = await backend.must('format_citations', { ids, style: 'apa' });
    const reload = async (mode) => {
      await page.evaluate((m) => {
        sessionStorage.setItem('clipboard', m);
      }, mode);
      await page.reload();
      await under.loaded();
      await page.evaluate(() => navigator.clipboard && navigator.clipboard.writeText('(before)'));
    };

    await t.test('nothing chosen, nothing to copy', async () => {
      assert.equal(await page.isDisabled('#copy-citation'), true);
      assert.equal(await page.isDisabled('#cite-button'), true);
    });

    await t.test('Copy Citation puts the entries on the clipboard as text and HTML', async () => {
      await reload('normal');
      await page.check('#select-all');
      assert.equal(await page.isDisabled('#cite-button'), true, 'two chosen: none is shown');
      await page.click('#copy-citation');
      await settled(page);
      assert.equal(await page.textContent('#status'), 'Copied');
      const call = under.callsOf('format_citations').at(-1);
      assert.deepEqual(call.args, { ids, style: 'apa' });
      const found = await clipboard(page);
      assert.equal(found['text/plain'], expected.text);
      assert.ok(found['text/html'].includes(expected.entries[0].html), found['text/html']);
      assert.match(expected.text, /Okafor/);
    });

    await t.test('the clipboard is asked before the citation comes back', async () => {
      // A web view lets the page write only while it answers the click.
      await reload('watched');
      const held = gate();
      under.overrides.set('format_citations', async (args, real) => {
        await held.opened;
        return real();
      });
      await page.check('#select-all');
      await page.click('#copy-citation');
      assert.equal(await page.evaluate(() => window.__clipboardWrites), 1);
      assert.equal(
        await page.isDisabled('#btn-import'),
        true,
        'busy while the citation is formatted',
      );
      held.release();
      await settled(page);
      under.overrides.delete('format_citations');
      assert.equal(await page.textContent('#status'), 'Copied');
      assert.equal((await clipboard(page))['text/plain'], expected.text);
    });

    await t.test('Copy in-text citation copies the shown reference as plain text', async () => {
      await page.click(row('Salt Roads') + ' td.col-title');
      await page.waitForFunction(() => !document.querySelector('#cite-button').disabled);
      await page.click('#cite-button');
      assert.equal(await page.textContent('#cite-menu-title'), 'Zavo reference');
      await page.click('#copy-in-text');
      await settled(page);
      assert.equal(await page.isVisible('#cite-menu'), false);
      assert.equal(await page.textContent('#status'), 'Copied');
      const single = await backend.must('format_citations', { ids: [ids[0]], style: 'apa' });
      assert.deepEqual(await clipboard(page), { 'text/plain': single.entries[0].in_text });
      assert.match(single.entries[0].in_text, /Lindqvist/);
    });

    await t.test('a clipboard that refuses rich items still gets the plain text', async () => {
      await reload('refuses-rich');
      await page.check('#select-all');
      await page.click('#copy-citation');
      await settled(page);
      assert.equal(await page.textContent('#status'), 'Copied');
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), expected.text);
    });

    await t.test('failures say why and leave the clipboard alone', async () => {
      const cases = [
        {
          name: 'no in-text citation in the answer',
          mode: 'normal',
          inText: true,
          reply: {
            ok: true,
            value: { entries: [{ id: ids[0], text: 'x', html: 'x' }], text: 'x', html: '<p>x</p>' },
          },
          sentence: 'Could not copy citation: No citation was returned for this reference.',
        },
        {
          name: 'an empty answer',
          mode: 'normal',
          inText: false,
          reply: { ok: true, value: { entries: [], text: '', html: '' } },
          sentence: 'Could not copy citation: No citation was returned for this reference.',
        },
        {
          name: 'no clipboard in the window',
          mode: 'none',
          inText: false,
          sentence: 'Could not copy citation: The clipboard is not available in this window.',
        },
        {
          name: 'a style the backend does not have',
          mode: 'normal',
          inText: false,
          style: 'withdrawn-style',
          sentence: 'Could not copy citation: No citation style "withdrawn-style"',
        },
      ];
      for (const c of cases) {
        if (c.reply) under.overrides.set('format_citations', async () => c.reply);
        await page.evaluate((style) => {
          if (style) localStorage.setItem('cite.style', style);
          else localStorage.removeItem('cite.style');
        }, c.style);
        await reload(c.mode);
        if (c.inText) {
          await page.click(row('Salt Roads') + ' td.col-title');
          await page.waitForFunction(() => !document.querySelector('#cite-button').disabled);
          await page.click('#cite-button');
          await page.click('#copy-in-text');
        } else {
          await page.check('#select-all');
          await page.click('#copy-citation');
        }
        await settled(page);
        under.overrides.delete('format_citations');
        assert.equal(await page.textContent('#status'), c.sentence, c.name);
        if (c.mode !== 'none')
          assert.equal(
            await page.evaluate(() => navigator.clipboard.readText()),
            '(before)',
            c.name,
          );
      }
      await page.evaluate(() => localStorage.removeItem('cite.style'));
    });
    assert.deepEqual(await under.problems(), []);
  });
});

test('exporting BibTeX', async (t) => {
  await withPage({}, async (under) => {
    const { page, backend } = under;
    await openWith(under);
    const target = join(backend.root, 'out.bib');

    await t.test('nothing chosen: the export item says why', async () => {
      await page.click('#citation-more');
      assert.equal(await page.isDisabled('#export-bibtex'), true);
      assert.equal(
        await page.getAttribute('#export-bibtex', 'title'),
        'Choose the references to export first.',
      );
      await page.click('#export-menu [data-close]');
    });

    await t.test('a cancelled save dialog says so and writes nothing', async () => {
      await page.check('#select-all');
      answerDialogs(backend, 'cancel');
      await page.click('#citation-more');
      await page.click('#export-bibtex');
      await settled(page);
      assert.equal(await page.textContent('#status'), 'Export cancelled.');
      assert.equal(await page.isVisible('#export-result'), false);
      assert.equal(existsSync(target), false);
    });

    await t.test('an export names what it left out', async () => {
      const before = under.callsOf('list_works').length;
      answerDialogs(backend, target);
      await page.click('#citation-more');
      await page.click('#export-bibtex');
      await settled(page);
      assert.equal(await page.textContent('#status'), '2 references exported.');
      await page.waitForSelector('#export-result[open]');
      assert.equal(await page.textContent('#export-result-title'), '2 references exported.');
      assert.equal(
        await page.textContent('#export-result .result-heading'),
        'Not included in the file',
      );
      const dropped = await page.$$eval('#export-result .result-list li', (items) =>
        items.map((li) => li.textContent),
      );
      assert.equal(dropped.length, 1);
      assert.match(dropped[0], /: medium \(/);
      const written = readFileSync(target, 'utf8');
      assert.match(written, /Tidal Power/);
      assert.match(written, /Salt Roads/);
      await page.screenshot({ path: join(SHOTS, 'export-result.png') });
      await page.click('#export-result [data-close]');
      assert.equal(under.callsOf('list_works').length, before, 'an export reads nothing again');
    });

    await t.test('one reference without dropped fields, then a failed write', async () => {
      await page.click(row('Salt Roads') + ' td.col-title');
      answerDialogs(
        backend,
        join(backend.root, 'one.bib'),
        join(backend.root, 'no-such-folder', 'x.bib'),
      );
      await page.click('#citation-more');
      await page.click('#export-bibtex');
      await settled(page);
      assert.equal(await page.textContent('#status'), '1 reference exported.');
      assert.equal(await page.$('#export-result .result-heading'), null);
      await page.click('#export-result [data-close]');
      await page.click('#citation-more');
      await page.click('#export-bibtex');
      await settled(page);
      assert.match(
        await page.textContent('#status'),
        /^Could not export: Could not write .*no-such-folder/,
      );
      assert.equal(await page.isVisible('#export-result'), false);
    });
    assert.deepEqual(await under.problems(), []);
  });
});

const THREE = `@article{a, title = {First Light}, author = {Ngata, Mere}, year = {2001}}
@book{b, title = {Second Sight}, author = {Haddad, Rami}, year = {2002}}
@misc{c, title = {Third Hand}, year = {2003}}
`;

test('importing BibTeX files and Zotero exports', async (t) => {
  await withPage({}, async (under) => {
    const { page, backend } = under;
    await openWith(under, []);
    const bib = join(backend.root, 'three.bib');
    writeFileSync(bib, THREE);

    await t.test('Import opens its menu just below the button', async () => {
      await page.click('#btn-import');
      const menu = await page.waitForSelector('.context-menu[role="menu"]');
      assert.equal(await menu.getAttribute('aria-label'), 'Import');
      assert.deepEqual(
        await page.$$eval('.context-menu .context-menu-label', (labels) =>
          labels.map((l) => l.textContent),
        ),
        ['Import BibTeX file…', 'Import Zotero export…'],
      );
      const button = await page.$eval('#btn-import', (b) => b.getBoundingClientRect().toJSON());
      const box = await menu.evaluate((m) => m.getBoundingClientRect().toJSON());
      assert.equal(Math.round(box.top), Math.round(button.bottom + 4));
      await page.screenshot({ path: join(SHOTS, 'import-menu.png') });
      await page.keyboard.press('Escape');
      assert.equal(await page.$('.context-menu'), null);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-import');
    });

    await t.test('a BibTeX file of three', async () => {
      answerDialogs(backend, bib);
      await page.click('#btn-import');
      await page.click('.context-menu-item:has-text("Import BibTeX file…")');
      await settled(page);
      assert.equal(await page.textContent('#status'), '3 references imported');
      assert.equal(await page.textContent('#all-count'), '3');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-import');
    });

    await t.test('a cancelled Zotero import changes nothing', async () => {
      const reads = under.callsOf('list_works').length;
      answerDialogs(backend, 'cancel');
      await page.click('#btn-import');
      await page.click('.context-menu-item:has-text("Import Zotero export…")');
      await under.answered('import_zotero_dialog', 1);
      await settled(page);
      assert.equal(await page.textContent('#status'), '3 references imported');
      assert.equal(under.callsOf('list_works').length, reads);
      assert.equal(await page.isVisible('#zotero-result'), false);
    });

    await t.test('a Zotero export with a missing file shows what was not found', async () => {
      const folder = join(backend.root, 'zotero');
      mkdirSync(join(folder, 'files', '1'), { recursive: true });
      writeFileSync(join(folder, 'files', '1', 'tide.pdf'), '%PDF-1.4\n%%EOF\n');
      writeFileSync(
        join(folder, 'export.bib'),
        `@article{tide, title = {Tide Tables}, year = {1999}, file = {Full Text:files/1/tide.pdf:application/pdf}}
@book{moon, title = {Moon Phases}, year = {1998}, file = {Full Text:files/2/moon.pdf:application/pdf}}
`,
      );
      answerDialogs(backend, join(folder, 'export.bib'));
      await page.click('#btn-import');
      await page.click('.context-menu-item:has-text("Import Zotero export…")');
      await settled(page);
      const message = 'Imported 2 references and attached 1 file.';
      assert.equal(await page.textContent('#status'), message);
      await page.waitForSelector('#zotero-result[open]');
      assert.equal(await page.textContent('#zotero-title'), message);
      assert.deepEqual(
        await page.$$eval('#zotero-result .result-heading', (h) => h.map((e) => e.textContent)),
        ['Files not found in the export\u2019s files folder'],
      );
      assert.deepEqual(
        await page.$$eval('#zotero-result .result-list li', (l) => l.map((e) => e.textContent)),
        ['moon: files/2/moon.pdf'],
      );
      await page.click('#zotero-result [data-close]');
      assert.equal(await page.textContent('#all-count'), '5');
    });

    await t.test('a Zotero export with nothing missing shows no dialog', async () => {
      const folder = join(backend.root, 'complete');
      mkdirSync(folder, { recursive: true });
      writeFileSync(
        join(folder, 'export.bib'),
        '@misc{lone, title = {Lone Entry}, year = {2010}}\n',
      );
      answerDialogs(backend, join(folder, 'export.bib'));
      await page.click('#btn-import');
      await page.click('.context-menu-item:has-text("Import Zotero export…")');
      await settled(page);
      assert.equal(await page.textContent('#status'), 'Imported 1 reference and attached 0 files.');
      assert.equal(await page.isVisible('#zotero-result'), false);
    });

    await t.test('a file that is not text says why the import failed', async () => {
      const bad = join(backend.root, 'bad.bib');
      writeFileSync(bad, Buffer.from([0x40, 0x6d, 0x69, 0x73, 0x63, 0xff, 0xfe]));
      answerDialogs(backend, bad);
      await page.click('#btn-import');
      await page.click('.context-menu-item:has-text("Import BibTeX file…")');
      await settled(page);
      assert.match(await page.textContent('#status'), /^Could not import: .*UTF-8/);
      assert.equal(await page.textContent('#all-count'), '6');
    });
    assert.deepEqual(await under.problems(), []);
  });
});

test('without the shell menu, Import imports a BibTeX file at once', async () => {
  await withPage({}, async (under) => {
    const { page, backend } = under;
    await page.route(ORIGIN + '/shell/context-menu.js', (route) =>
      route.fulfill({ status: 200, contentType: 'text/javascript', body: '' }),
    );
    const bib = join(backend.root, 'one.bib');
    writeFileSync(bib, '@misc{one, title = {Only One}, year = {2020}}\n');
    await openWith(under, []);
    answerDialogs(backend, bib);
    await page.click('#btn-import');
    await settled(page);
    await under.answered('import_bibtex_dialog', 1);
    await settled(page);
    assert.equal(await page.textContent('#status'), '1 reference imported');
    assert.equal(await page.$('.context-menu'), null);
  });
});

test('an import or a sync that brings a duplicate counts it in the sidebar at once', async (t) => {
  await withPage({}, async (under) => {
    const { page, backend } = under;
    const tide = {
      type: 'article-journal',
      title: 'Tidal Power',
      DOI: '10.1000/tide',
      issued: issued(2019),
    };
    let report = syncReport();
    under.overrides.set('sync_now', async () => ({ ok: true, value: report }));
    await openWith(under, [tide]);
    await under.answered('list_duplicates', 1);
    assert.equal(await page.isVisible('#duplicate-count'), false);
    const counted = async () => {
      const pairs = (await backend.must('list_duplicates')).length;
      await page.waitForFunction(
        (n) => document.getElementById('duplicate-count').textContent === String(n),
        pairs,
      );
      return pairs;
    };

    await t.test('a BibTeX file holding a copy of a work in the library', async () => {
      const bib = join(backend.root, 'again.bib');
      writeFileSync(
        bib,
        '@article{again, title = {Tidal Power}, doi = {10.1000/tide}, year = {2019}}\n',
      );
      answerDialogs(backend, bib);
      await page.click('#btn-import');
      await page.click('.context-menu-item:has-text("Import BibTeX file…")');
      await settled(page);
      assert.equal(await counted(), 1);
      assert.equal(await page.isVisible('#duplicate-count'), true);
      assert.equal(await page.textContent('#view-name'), 'All Items');
    });

    await t.test('a sync that received another copy', async () => {
      await backend.must('create_work', { fields: tide });
      report = syncReport({ received: 1 });
      await page.click('#btn-sync');
      assert.ok((await counted()) > 1);
    });
  });
});
