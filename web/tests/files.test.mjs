// The library window's flows beyond one edit: the duplicates and what a sync
// merged, the shown reference's files, and opening another library.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Backend, gate, scriptDialogs, SHOTS } from './harness.mjs';
import {
  author,
  draftNote,
  eventually,
  issued,
  makeWorks,
  openPaused,
  syncReport as report,
  titles,
  withPage,
  settled,
} from './fixtures.mjs';

const PDF = '%PDF-1.4\n%%EOF\n';

// Waits until no change is being saved and the duplicates are drawn.
async function duplicatesDrawn(page) {
  await page.waitForFunction(
    () =>
      !document.querySelector('#btn-import').disabled &&
      document.querySelector('#duplicates-summary').textContent !== 'Looking for duplicates…',
  );
}

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));

// A file in the backend's own folder, attached to `id` through the scripted dialog.
async function attach(backend, id, name, body) {
  const path = join(backend.root, name);
  writeFileSync(path, body);
  scriptDialogs(backend, [path]);
  return backend.must('attach_file_dialog', { id });
}

test('duplicates: the proposal, merging the DOI match and keeping a pair apart', async (t) => {
  await withPage({}, async (under) => {
    const { page, backend } = under;
    const rows = await makeWorks(backend, [
      {
        title: 'Zebras of the plain',
        DOI: '10.5/z',
        author: author('Lund', 'Ann'),
        issued: issued(2001),
      },
      {
        title: 'Zebras of the plains',
        DOI: 'https://doi.org/10.5/Z',
        author: author('Lund', 'Ann'),
        issued: issued(2001),
      },
      { title: 'Apple trees of the north', author: author('Berg', 'Bo'), issued: issued(1990) },
      { title: 'Apple trees of the far north', author: author('Berg', 'Bo'), issued: issued(1990) },
      { title: 'Moss' },
    ]);
    await attach(backend, rows['Zebras of the plains'].id, 'zebra.pdf', PDF);
    await under.goto();
    await under.loaded();
    await page.waitForSelector('#duplicate-count:not([hidden])');

    await t.test('the sidebar counts the pairs before the view is shown', async () => {
      assert.equal(await page.textContent('#duplicate-count'), '2');
      assert.equal(await page.isHidden('#duplicates-view'), true);
    });

    await t.test('one DOI pair and one near title', async () => {
      await page.click('#nav-duplicates');
      await duplicatesDrawn(page);
      assert.equal(await page.isHidden('.table-scroll'), true);
      assert.equal(
        await page.textContent('#duplicates-summary'),
        '2 possible duplicates, 1 sharing a DOI or another identifier',
      );
      assert.equal(await page.textContent('#merge-strong'), 'Merge the DOI match');
      assert.equal(await page.isVisible('#merge-strong'), true);
      assert.deepEqual(await texts(page, '#duplicate-pairs .pair-evidence'), [
        'Same DOI, and nearly the same title',
        'Nearly the same title, same first author. Check these two before merging.',
      ]);
      assert.deepEqual(
        await page.$$eval('#duplicate-pairs .pair-card', (cards) =>
          cards.map((c) => c.classList.contains('is-strong')),
        ),
        [true, false],
      );
      const sides = await page.$$eval(
        '#duplicate-pairs .pair-card:first-child .pair-side',
        (list) => list.map((side) => [...side.children].map((n) => n.textContent)),
      );
      assert.deepEqual(sides.sort(), [
        ['Zebras of the plain', 'Lund, 2001', 'Journal Article'],
        ['Zebras of the plains', 'Lund, 2001', 'Journal Article · 1 file'],
      ]);
      await page.screenshot({ path: join(SHOTS, 'duplicates-merge-proposal.png') });
    });

    await t.test('Merge the DOI match leaves one of the two, with the file', async () => {
      await page.click('#merge-strong');
      await duplicatesDrawn(page);
      assert.equal(await page.textContent('#status'), 'Merged one pair of references.');
      const works = await backend.must('list_works');
      const zebras = works.filter((w) => w.title.startsWith('Zebras'));
      assert.equal(zebras.length, 1);
      assert.equal(zebras[0].attachments, 1);
      assert.equal(works.length, 4);
      assert.equal(await page.textContent('#duplicates-summary'), 'One possible duplicate');
      assert.equal(await page.isHidden('#merge-strong'), true);
      assert.equal(await page.textContent('#duplicate-count'), '1');
      assert.equal(
        under.callsOf('list_duplicates').length,
        3,
        'read at start, for the view, and after the merge',
      );
    });

    await t.test('Not duplicates keeps the pair as two and proposes it no more', async () => {
      await page.click('#duplicate-pairs .pair-card button:text-is("Not duplicates")');
      await duplicatesDrawn(page);
      assert.equal(await page.textContent('#status'), 'Kept as two references.');
      assert.equal(await page.textContent('#duplicates-summary'), 'No duplicates found.');
      assert.equal(await page.isHidden('#duplicate-count'), true);
      const [kept] = under.callsOf('keep_separate');
      assert.deepEqual(
        [kept.args.a, kept.args.b].sort(),
        [rows['Apple trees of the north'].id, rows['Apple trees of the far north'].id].sort(),
      );
      assert.deepEqual(await backend.must('list_duplicates'), []);
      assert.equal((await backend.must('list_works')).length, 4);
    });
    assert.deepEqual(await under.problems(), []);
  });
});

test('duplicates: evidence sentences, merging every DOI match, a failed read', async (t) => {
  await withPage({}, async (under) => {
    const { page, backend } = under;
    await makeWorks(backend, [
      { title: 'Cats', type: 'book', DOI: '10.9/c', ISBN: '978-3-16-148410-0' },
      { title: 'Cats', type: 'book', DOI: '10.9/C', ISBN: '9783161484100' },
      { title: 'Zebras of the plain', DOI: '10.5/z', author: author('Lund', 'Ann') },
      { title: 'Zebras of the plains', DOI: '10.5/Z', author: author('Lund', 'Ann') },
      { title: 'Moss', author: author('Ek', 'Eva'), issued: issued(2001) },
      { title: 'Moss', author: author('Ek', 'Eva'), issued: issued(2001) },
    ]);
    await under.goto();
    await under.loaded();
    await page.click('#nav-duplicates');
    await duplicatesDrawn(page);

    await t.test('each pair says what the two share', async () => {
      assert.equal(
        await page.textContent('#duplicates-summary'),
        '3 possible duplicates, 2 sharing a DOI or another identifier',
      );
      const cards = await page.$$eval('#duplicate-pairs .pair-card', (list) =>
        list.map((card) => [
          card.querySelector('.pair-evidence').textContent,
          [...card.querySelectorAll('.pair-title')].map((n) => n.textContent).join(' / '),
          card.querySelector('.pair-byline').textContent,
        ]),
      );
      assert.deepEqual(cards, [
        ['Same DOI and ISBN', 'Cats / Cats', 'No author or year'],
        [
          'Same DOI, and nearly the same title',
          'Zebras of the plain / Zebras of the plains',
          'Lund',
        ],
        [
          'Same title, year and first author. Check these two before merging.',
          'Moss / Moss',
          'Ek, 2001',
        ],
      ]);
    });

    await t.test('while the pairs are read, no card offers a decision', async () => {
      // The lists are held too: the pairs read before must not be offered
      // while the view waits for them.
      const held = gate();
      for (const name of ['list_duplicates', 'list_works']) {
        under.overrides.set(name, async (args, real) => {
          await held.opened;
          return real();
        });
      }
      await page.click('#all-items');
      await page.click('#nav-duplicates');
      await page.waitForSelector('#duplicates-summary:text-is("Looking for duplicates…")');
      assert.equal(await page.$$eval('#duplicate-pairs .pair-card', (list) => list.length), 0);
      assert.equal(await page.isHidden('#merge-strong'), true);
      held.release();
      await duplicatesDrawn(page);
      under.overrides.delete('list_duplicates');
      under.overrides.delete('list_works');
      assert.equal(await page.$$eval('#duplicate-pairs .pair-card', (list) => list.length), 3);
    });

    await t.test('Merge all merges every strong pair at once', async () => {
      assert.equal(await page.textContent('#merge-strong'), 'Merge all 2 DOI matches');
      await page.click('#merge-strong');
      await duplicatesDrawn(page);
      assert.equal(await page.textContent('#status'), 'Merged 2 pairs of references.');
      assert.equal(under.callsOf('merge_duplicates').at(-1).args.pairs.length, 2);
      assert.equal((await backend.must('list_works')).length, 4);
      assert.equal(await page.textContent('#duplicates-summary'), 'One possible duplicate');
    });

    await t.test('a failed read says so and shows no pairs', async () => {
      under.overrides.set('list_duplicates', async () => ({
        ok: false,
        error: 'The library is busy.',
      }));
      await page.click('#all-items');
      await page.click('#nav-duplicates');
      await duplicatesDrawn(page);
      assert.equal(
        await page.textContent('#status'),
        'Could not look for duplicates: The library is busy.',
      );
      assert.equal(await page.textContent('#duplicates-summary'), 'No duplicates found.');
      assert.equal(await page.$$eval('#duplicate-pairs .pair-card', (list) => list.length), 0);
      assert.equal(await page.isHidden('#duplicate-count'), true);
    });
  });
});

const fakeMerge = (title) => ({ kept: 'K' + title, folded: 'F' + title, title, evidence: ['doi'] });

test('merged while syncing: shown newest first, at most 200, and split again', async (t) => {
  await withPage({ clock: true }, async (under) => {
    const { page, backend } = under;
    const rows = await makeWorks(backend, [
      { title: 'Zebras of the plain', DOI: '10.5/z' },
      { title: 'Zebras of the plains', DOI: '10.5/Z' },
    ]);
    assert.equal(
      await backend.must('merge_duplicates', {
        pairs: [[rows['Zebras of the plain'].id, rows['Zebras of the plains'].id]],
      }),
      1,
    );
    const [kept] = await backend.must('list_works');
    const folded = [rows['Zebras of the plain'].id, rows['Zebras of the plains'].id].find(
      (id) => id !== kept.id,
    );
    const reports = [];
    await openPaused(under, () => reports.shift() || report());
    await page.click('#nav-duplicates');
    await duplicatesDrawn(page);
    assert.equal(await page.isHidden('#merged-by-sync'), true);

    const sync = async (fields) => {
      reports.push(report(fields));
      const before = under.callsOf('sync_now').length;
      await page.click('#btn-sync');
      await under.answered('sync_now', before + 1);
      await duplicatesDrawn(page);
    };

    await t.test('a merge the sync made', async () => {
      await sync({
        received: 1,
        merged: [{ kept: kept.id, folded, title: kept.title, evidence: ['doi', 'title-near'] }],
      });
      await page.waitForSelector('#merged-by-sync:not([hidden])');
      assert.equal(await page.textContent('#merged-title'), 'One duplicate merged while syncing');
      assert.equal(
        await page.textContent('#merged-by-sync .duplicates-note'),
        'These shared a DOI, an arXiv id or an ISBN, so syncing merged them. Split any one to have both records back.',
      );
      assert.deepEqual(await texts(page, '#merged-list .pair-evidence'), [
        'Same DOI, and nearly the same title',
      ]);
      assert.deepEqual(await texts(page, '#merged-list .pair-title'), [kept.title]);
      await page.screenshot({ path: join(SHOTS, 'duplicates-merged-while-syncing.png') });
    });

    await t.test('Split them again brings both back and drops the entry', async () => {
      await page.click('#merged-list button:text-is("Split them again")');
      await duplicatesDrawn(page);
      assert.equal(await page.textContent('#status'), 'Split back into two references.');
      assert.deepEqual(
        under.callsOf('split_merge').map((call) => call.args),
        [{ a: kept.id, b: folded }],
      );
      assert.equal(await page.isHidden('#merged-by-sync'), true);
      assert.deepEqual(
        (await backend.must('list_works')).map((w) => w.id).sort(),
        [kept.id, folded].sort(),
      );
    });

    await t.test('newer merges come first and the oldest go past 200', async () => {
      await sync({ merged: Array.from({ length: 199 }, (_, i) => fakeMerge('m' + (i + 1))) });
      await sync({ merged: [fakeMerge('n1'), fakeMerge('')] });
      await page.waitForSelector('#merged-list .pair-title:text-is("n1")');
      assert.equal(await page.textContent('#merged-title'), '200 duplicates merged while syncing');
      const shown = await texts(page, '#merged-list .pair-title');
      assert.equal(shown.length, 200);
      assert.deepEqual(shown.slice(0, 3), ['n1', '(untitled)', 'm1']);
      assert.equal(shown.at(-1), 'm198');
    });
  });
});

test('files of the shown reference: attaching, opening and detaching', async (t) => {
  await withPage({}, async (under) => {
    const { page, backend } = under;
    const rows = await makeWorks(backend, [{ title: 'Alpha' }, { title: 'Beta' }]);
    const alpha = rows.Alpha.id;
    const pdf = join(backend.root, 'x.pdf');
    writeFileSync(pdf, PDF);
    await under.goto();
    await under.loaded();
    await page.click('#works tr.work:has(td.col-title:text-is("Alpha")) td.col-title');
    await page.waitForSelector('#detail .detail-title:text-is("Alpha")');
    const files = async () =>
      (await backend.must('list_attachments', { id: alpha })).map((f) => f.name);

    await t.test('Attach file… through the dialog', async () => {
      assert.equal(await page.textContent('#attachment-list'), 'No files attached.');
      assert.equal(await page.isDisabled('#detail-pdf'), true);
      scriptDialogs(backend, [pdf]);
      await page.click('#attach-file');
      await settled(page);
      assert.equal(await page.textContent('#status'), 'Attached x.pdf.');
      await page.waitForSelector('#attachment-list .attachment');
      assert.equal(await page.textContent('#attachment-list .file-name'), 'x.pdf');
      assert.equal(
        await page.textContent('#attachment-list .file-line'),
        'PDF · ' + PDF.length + ' B',
      );
      assert.equal(await page.textContent('#attachment-count'), '1');
      assert.equal(await page.isEnabled('#detail-pdf'), true);
      assert.equal(await page.getAttribute('#detail-pdf', 'title'), 'Open x.pdf');
      assert.deepEqual(await files(), ['x.pdf']);
    });

    await t.test('a cancelled dialog attaches nothing', async () => {
      scriptDialogs(backend, [null]);
      await page.click('#attach-file');
      await settled(page);
      assert.equal(await page.textContent('#status'), 'No file attached.');
      assert.deepEqual(await files(), ['x.pdf']);
    });

    await t.test('the PDF tab and the card open the file', async () => {
      await page.click('#detail-pdf');
      await under.answered('open_attachment', 1);
      assert.equal(await page.textContent('#status'), 'Opened x.pdf.');
      await eventually(() => backend.opened().length === 1);
      assert.equal(readFileSync(backend.opened()[0], 'utf8'), PDF);
      await page.click('#attachment-list .file-open');
      await under.answered('open_attachment', 2);
      await eventually(() => backend.opened().length === 2);
      assert.equal(backend.opened()[1], backend.opened()[0]);
    });

    await t.test('Detach asks first, and Cancel keeps the file', async () => {
      await page.click('#attachment-list .file-detach');
      await page.waitForSelector('#detach-dialog[open]');
      assert.equal(await page.textContent('#detach-title'), 'Remove file from reference');
      assert.equal(
        await page.textContent('#detach-note'),
        'Remove “x.pdf” from this reference? The file itself stays in the library.',
      );
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
      await page.screenshot({ path: join(SHOTS, 'detach-dialog.png') });
      await page.keyboard.press('Enter');
      assert.equal(await page.isHidden('#detach-dialog'), true);
      assert.deepEqual(await files(), ['x.pdf']);
      assert.equal(under.callsOf('detach_attachment').length, 0);
    });

    await t.test('the lists read again while the dialog is open leave it working', async () => {
      under.overrides.set('sync_now', async () => ({ ok: true, value: report({ received: 1 }) }));
      await page.click('#attachment-list .file-detach');
      await page.waitForSelector('#detach-dialog[open]');
      const reads = under.callsOf('list_attachments').length;
      await page.evaluate(() => document.dispatchEvent(new Event('cite-account-changed')));
      await under.answered('list_attachments', reads + 1);
      under.overrides.delete('sync_now');
      await page.click('#detach-confirm');
      await settled(page);
      assert.equal(
        await page.textContent('#status'),
        'Removed x.pdf from this reference. The file stays in the library.',
      );
      assert.deepEqual(await files(), []);
      scriptDialogs(backend, [pdf]);
      await page.click('#attach-file');
      await settled(page);
      await page.waitForSelector('#attachment-list .file-detach');
    });

    await t.test('Escape does not close the dialog while the removal is saved', async () => {
      const held = gate();
      under.overrides.set('detach_attachment', async (args, real) => {
        await held.opened;
        return real();
      });
      await page.click('#attachment-list .file-detach');
      await page.waitForSelector('#detach-dialog[open]');
      await page.click('#detach-confirm');
      await page.waitForFunction(
        () => document.querySelector('#detach-dialog [data-close]').disabled,
      );
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#detach-dialog'), true);
      held.release();
      await settled(page);
      under.overrides.delete('detach_attachment');
      assert.equal(await page.isHidden('#detach-dialog'), true);
      assert.equal(
        await page.textContent('#status'),
        'Removed x.pdf from this reference. The file stays in the library.',
      );
      assert.deepEqual(await files(), []);
      await page.waitForSelector('#attachment-list .files-note:text-is("No files attached.")');
      assert.equal(await page.isDisabled('#detail-pdf'), true);
    });

    await t.test('a failed removal shows in the dialog, which stays open', async () => {
      const notes = join(backend.root, 'notes.txt');
      writeFileSync(notes, 'some notes');
      scriptDialogs(backend, [notes]);
      await page.click('#attach-file');
      await settled(page);
      await page.waitForSelector('#attachment-list .file-name:text-is("notes.txt")');
      const [row] = await backend.must('list_attachments', { id: alpha });
      await page.click('#attachment-list .file-detach');
      await page.waitForSelector('#detach-dialog[open]');
      await backend.must('detach_attachment', { attachment: row.id });
      await page.click('#detach-confirm');
      await settled(page);
      assert.equal(await page.isVisible('#detach-dialog'), true);
      assert.equal(
        await page.textContent('#detach-dialog .dialog-status'),
        'Could not save: No attachment ' + row.id,
      );
      await page.click('#detach-dialog [data-close]');
    });

    await t.test('a file gone from the library says it could not be opened', async () => {
      scriptDialogs(backend, [pdf]);
      await page.click('#attach-file');
      await settled(page);
      await page.waitForSelector('#attachment-list .file-open');
      rmSync(backend.opened()[0]);
      await page.click('#attachment-list .file-open');
      await page.waitForSelector('#status:text-matches("^Could not open")');
      assert.equal(
        await page.textContent('#status'),
        'Could not open x.pdf: That file is not on this device yet',
      );
      assert.equal(backend.opened().length, 2);
    });
    assert.deepEqual(await under.problems(), []);
  });
});

test('Open Library: another library, a cancelled dialog, a folder that is none', async (t) => {
  // The other library is made by a backend of its own, then left for the page's.
  const other = new Backend();
  await other.must('open_default_library');
  await makeWorks(other, [{ title: 'Elsewhere' }]);
  const folder = join(other.root, 'data', 'Default.vkct');
  other.child.stdin.end();
  await other.exited;
  try {
    await withPage({}, async (under) => {
      const { page, backend } = under;
      await makeWorks(backend, [{ title: 'At home' }]);
      await under.goto();
      await under.loaded();

      await t.test('a cancelled dialog changes nothing', async () => {
        const reads = under.callsOf('list_works').length;
        scriptDialogs(backend, [null]);
        await page.click('#btn-open');
        await under.answered('open_library_dialog', 1);
        await settled(page);
        assert.deepEqual(await titles(page), ['At home']);
        assert.equal(under.callsOf('list_works').length, reads);
        assert.equal(await page.textContent('#status'), '');
      });

      await t.test('a folder that holds no library says why', async () => {
        const empty = join(backend.root, 'empty');
        mkdirSync(empty);
        scriptDialogs(backend, [empty]);
        await page.click('#btn-open');
        await under.answered('open_library_dialog', 2);
        await settled(page);
        assert.match(
          await page.textContent('#status'),
          /^Could not open that library: .*empty.* library/,
        );
        assert.deepEqual(await titles(page), ['At home']);
      });

      await t.test('a chosen library replaces the shown one', async () => {
        scriptDialogs(backend, [folder]);
        await page.click('#btn-open');
        await under.answered('open_library_dialog', 3);
        await page.waitForSelector('#works tr.work td.col-title:text-is("Elsewhere")');
        await settled(page);
        assert.deepEqual(await titles(page), ['Elsewhere']);
        assert.deepEqual(
          (await backend.must('list_works')).map((w) => w.title),
          ['Elsewhere'],
        );
        assert.equal(await page.isEnabled('#btn-open'), true);
      });

      await t.test(
        'a note not yet saved goes into its own library before another opens',
        async () => {
          const home = join(backend.root, 'data', 'Default.vkct');
          const [elsewhere] = await backend.must('list_works');
          await page.click('#works tr.work td.col-title');
          await page.waitForSelector('#detail .detail-title:text-is("Elsewhere")');
          await page.click('#tab-notes');
          under.overrides.set('set_note', async () => ({ ok: false, error: 'The disk is full.' }));
          await draftNote(page, 'Read twice');
          const dialogs = under.callsOf('open_library_dialog').length;
          await page.click('#btn-open');
          await page.waitForFunction(() =>
            document.getElementById('status').textContent.startsWith('Could not'),
          );
          await settled(page);
          // Not saved: this library stays open, the draft with it.
          assert.equal(
            await page.textContent('#status'),
            'Could not save the note: The disk is full.',
          );
          assert.equal(under.callsOf('open_library_dialog').length, dialogs);
          assert.deepEqual(await titles(page), ['Elsewhere']);
          assert.equal(await page.inputValue('#note-editor'), 'Read twice');
          under.overrides.delete('set_note');

          scriptDialogs(backend, [home]);
          await page.click('#btn-open');
          await page.waitForSelector('#works tr.work td.col-title:text-is("At home")');
          await settled(page);
          const names = under.calls.map((call) => call.name);
          assert.ok(names.lastIndexOf('set_note') < names.lastIndexOf('open_library_dialog'));
          assert.deepEqual(under.callsOf('set_note').at(-1).args, {
            id: elsewhere.id,
            note: 'Read twice',
          });

          scriptDialogs(backend, [folder]);
          await page.click('#btn-open');
          await page.waitForSelector('#works tr.work td.col-title:text-is("Elsewhere")');
          await settled(page);
          assert.equal(
            (await backend.must('work_detail', { id: elsewhere.id })).note,
            'Read twice',
          );
        },
      );
    });
  } finally {
    rmSync(other.root, { recursive: true, force: true });
  }
});
