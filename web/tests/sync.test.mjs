// Syncing as the window reports it, and the account panel's own switches:
// sync_now is stubbed (it needs the account service); every other command
// goes to the real backend unless a test forces its failure.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  chmodSync,
  existsSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gate, scriptDialogs, SHOTS } from './harness.mjs';
import {
  draftNote,
  eventually,
  makeWorks,
  openPaused,
  settled,
  syncEnded,
  syncReport as report,
  withPage,
} from './fixtures.mjs';

const OTHER_LIBRARY = '01J0ACCOUNTLIBRARY000000001';

function merge(n) {
  return { kept: 'kept-' + n, folded: 'folded-' + n, title: 'Merged ' + n, evidence: 'Same DOI.' };
}

// The page stops its clock a second ahead and waits until the start-up's sync
// has ended.
const PAUSED = { margin: 1000, untilSyncEnded: true };

// One sync pressed for by hand, waited for to its end.
async function pressSync(under) {
  const before = under.callsOf('sync_now').length;
  await under.page.click('#btn-sync');
  await under.answered('sync_now', before + 1);
  await syncEnded(under.page);
}

async function clearStatus(page) {
  await page.evaluate(() => {
    document.getElementById('status').textContent = '';
  });
}

// A page whose program sees `extra` in its environment (the backend starts
// synchronously inside PageUnderTest.open, so the variables are set only then).
function withEnvironment(extra, options, body) {
  const saved = Object.fromEntries(Object.keys(extra).map((name) => [name, process.env[name]]));
  Object.assign(process.env, extra);
  const running = withPage(options, body);
  for (const [name, value] of Object.entries(saved)) {
    if (value === undefined) delete process.env[name];
    else process.env[name] = value;
  }
  return running;
}

// A stand-in for LibreOffice's unopkg that remembers what it added, and an
// AppImage stand-in that records how it was started.
function outsideTools() {
  const dir = mkdtempSync(join(tmpdir(), 'vesk-sync-tools-'));
  const unopkg = join(dir, 'unopkg');
  writeFileSync(
    unopkg,
    `#!/bin/sh
here=$(dirname "$0")
case "$1" in
  add) if [ -e "$here/refuse" ]; then echo "ERROR: The extension is locked." >&2; exit 1; fi
       touch "$here/added"; exit 0 ;;
  list) if [ -e "$here/added" ]; then echo "Identifier: $2"; exit 0; fi
        echo "There is no such extension deployed: $2" >&2; exit 1 ;;
esac
exit 2
`,
  );
  const image = join(dir, 'image');
  writeFileSync(image, '#!/bin/sh\nprintf "%s\\n" "$@" >> "$(dirname "$0")/started"\n');
  for (const file of [unopkg, image]) chmodSync(file, 0o755);
  return { dir, unopkg, image, cleanUp: () => rmSync(dir, { recursive: true, force: true }) };
}

test('what a sync decided on its own is taken on, and the lists are read when it moved something', async (t) => {
  await withPage({ clock: true }, async (under) => {
    await makeWorks(under.backend, [{ title: 'Alpha' }, { title: 'Beta' }]);
    let next = report();
    await openPaused(under, () => next, PAUSED);
    const { page } = under;

    await t.test('reports of syncs nobody pressed for', async () => {
      const cases = [
        [report(), 'ok', ''],
        [
          report({
            signed_in: false,
            ok: false,
            message: 'Sign in to keep this library in your account.',
          }),
          'offline',
          '',
        ],
        [report({ ok: false, message: 'The account is full.' }), 'error', 'The account is full.'],
        [
          report({ merged: [merge(1)] }),
          'ok',
          'One duplicate merged while syncing. See Duplicates to split it again.',
        ],
        [
          report({ merged: [merge(2), merge(3), merge(4)] }),
          'ok',
          '3 duplicates merged while syncing. See Duplicates to split them again.',
        ],
        [
          report({ adopted: { id: OTHER_LIBRARY, name: 'Thesis', bytes: 2048 } }),
          'ok',
          'This computer is now on Thesis, the library in your account.',
        ],
        [
          report({ adopted: { id: OTHER_LIBRARY, name: '', bytes: 0 } }),
          'ok',
          'This computer is now on your library, the library in your account.',
        ],
        // The merge sentence comes last, over the adoption's.
        [
          report({ adopted: { id: OTHER_LIBRARY, name: 'Thesis' }, merged: [merge(5)] }),
          'ok',
          'One duplicate merged while syncing. See Duplicates to split it again.',
        ],
      ];
      for (const [given, dot, status] of cases) {
        next = given;
        await clearStatus(page);
        const before = under.callsOf('sync_now').length;
        await page.clock.runFor(120000);
        await under.answered('sync_now', before + 1);
        await syncEnded(page);
        assert.equal(await page.getAttribute('#btn-sync', 'data-sync'), dot, JSON.stringify(given));
        assert.equal(await page.textContent('#status'), status, JSON.stringify(given));
      }
    });

    await t.test('the lists are read again only after a sync that moved something', async () => {
      const cases = [
        [report({ sent: 3 }), false],
        [report({ files_sent: 2 }), false],
        [report({ received: 1 }), true],
        [report({ files_received: 1 }), true],
        [report({ merged: [merge(6)] }), true],
        [report({ adopted: { id: OTHER_LIBRARY, name: 'Thesis' } }), true],
      ];
      for (const [given, reads] of cases) {
        next = given;
        const before = under.callsOf('list_works').length;
        await pressSync(under);
        if (reads) await under.answered('list_works', before + 1);
        assert.equal(
          under.callsOf('list_works').length,
          before + (reads ? 1 : 0),
          JSON.stringify(given),
        );
      }
    });

    await t.test(
      'the sentence outlasts the chosen reference read again with the lists',
      async () => {
        await page.click('#works tr.work:has(td.col-title:text-is("Alpha")) td.col-title');
        await page.waitForSelector('#detail h2.detail-title');
        const details = under.callsOf('work_detail').length;
        next = report({ received: 2 });
        await pressSync(under);
        await under.answered('work_detail', details + 1);
        assert.equal(await page.textContent('#detail h2.detail-title'), 'Alpha');
        assert.match(
          await page.textContent('#status'),
          /^2 changes received\. Last synced at \d\d:\d\d\.$/,
        );
      },
    );

    await t.test('while a change is saved, only its own refresh reads the lists', async () => {
      const held = gate();
      under.overrides.set('set_favourite', async (args, real) => {
        await held.opened;
        return real();
      });
      await page.click('#works tr.work:has(td.col-title:text-is("Beta")) .star-button');
      next = report({ received: 4 });
      const before = under.callsOf('list_works').length;
      await pressSync(under);
      assert.equal(under.callsOf('list_works').length, before);
      held.release();
      await settled(page);
      assert.equal(under.callsOf('list_works').length, before + 1);
      under.overrides.delete('set_favourite');
    });
  });
});

test("the choice dialog: which of the account's libraries this computer's is", async (t) => {
  await withPage({ clock: true }, async (under) => {
    await makeWorks(under.backend, [{ title: 'Alpha' }]);
    const two = [
      { id: OTHER_LIBRARY, name: 'Home', bytes: 0 },
      { id: '01J0ACCOUNTLIBRARY000000002', name: '', bytes: 1536 },
    ];
    let next = report();
    await openPaused(under, () => next, PAUSED);
    const { page, backend } = under;
    const choices = () =>
      page.$$eval('#library-choices .library-choice', (buttons) =>
        buttons.map((b) => [
          b.querySelector('.library-choice-name').textContent,
          b.querySelector('.library-choice-size').textContent,
        ]),
      );
    const dialogOpen = () => page.evaluate(() => document.getElementById('library-dialog').open);

    await t.test('a report with choices asks, one button per library', async () => {
      next = report({ choices: two });
      await pressSync(under);
      assert.equal(await dialogOpen(), true);
      assert.equal(await page.textContent('#library-title'), "Which library is this computer's?");
      assert.equal(
        await page.textContent('#library-note'),
        'Your account keeps 2 libraries. Pick the one this computer is a copy of; references written here so far join it.',
      );
      assert.deepEqual(await choices(), [
        ['Home', 'empty'],
        ['Library', '2 KB in your account'],
      ]);
      await page.screenshot({ path: join(SHOTS, 'sync-choice.png') });
    });

    await t.test('a sync while it is open leaves it as it is; closing only closes', async () => {
      next = report({ choices: [{ id: OTHER_LIBRARY, name: 'Elsewhere', bytes: 99 }] });
      await page.clock.runFor(120000);
      await under.answered('sync_now', under.callsOf('sync_now').length);
      await syncEnded(page);
      assert.deepEqual(await choices(), [
        ['Home', 'empty'],
        ['Library', '2 KB in your account'],
      ]);
      await page.click('#library-dialog [data-close]');
      assert.equal(await dialogOpen(), false);
      assert.equal(under.callsOf('set_library_syncs').length, 0);
      assert.equal(await backend.must('library_syncs'), true);
    });

    await t.test('the next sync asks again, for one library in its own words', async () => {
      await pressSync(under);
      assert.equal(await dialogOpen(), true);
      assert.equal(
        await page.textContent('#library-note'),
        'Your account keeps a library this computer has not seen. References written here so far join it.',
      );
      assert.deepEqual(await choices(), [['Elsewhere', '1 KB in your account']]);
      await page.click('#library-dialog [data-close]');
    });

    await t.test('keeping it here turns its sync off', async () => {
      next = report({ choices: two });
      await pressSync(under);
      under.overrides.set('set_library_syncs', async () => ({
        ok: false,
        error: 'The settings file is read-only.',
      }));
      await page.click('#library-keep-here');
      await page.waitForFunction(() =>
        document.getElementById('status').textContent.startsWith('Could not'),
      );
      assert.equal(
        await page.textContent('#status'),
        'Could not keep it here: The settings file is read-only.',
      );
      assert.equal(await page.getAttribute('#btn-sync', 'data-sync'), 'ok');
      under.overrides.delete('set_library_syncs');

      await pressSync(under);
      await page.click('#library-keep-here');
      await page.waitForFunction(() =>
        document.getElementById('status').textContent.startsWith('This library stays'),
      );
      assert.equal(await dialogOpen(), false);
      assert.equal(
        await page.textContent('#status'),
        'This library stays on this computer. Turn sync on again from the account panel.',
      );
      assert.equal(await page.getAttribute('#btn-sync', 'data-sync'), 'offline');
      assert.equal(
        await page.getAttribute('#btn-sync', 'title'),
        'This library stays on this computer.',
      );
      assert.equal(await backend.must('library_syncs'), false);
      await page.waitForFunction(() => !document.getElementById('account-sync').checked);
      await backend.must('set_library_syncs', { on: true });
    });

    await t.test('a library that cannot be used says why and stays as it was', async () => {
      next = report({ choices: [{ id: 'not-a-library', name: 'Broken', bytes: 10 }] });
      await pressSync(under);
      const syncs = under.callsOf('sync_now').length;
      await page.click('#library-choices .library-choice');
      await page.waitForFunction(() =>
        document.getElementById('status').textContent.startsWith('Could not use'),
      );
      assert.equal(
        await page.textContent('#status'),
        'Could not use that library: not-a-library is not a library id, so nothing adopts it',
      );
      assert.equal(under.callsOf('sync_now').length, syncs);
    });

    await t.test(
      'choosing one joins it: the window changes library, reads the lists and syncs at once',
      async () => {
        next = report({ choices: two });
        await pressSync(under);
        next = report({ sent: 1 });
        const syncs = under.callsOf('sync_now').length;
        const lists = under.callsOf('list_works').length;
        await page.click('#library-choices .library-choice >> nth=0');
        await under.answered('sync_now', syncs + 1);
        await syncEnded(page);
        assert.deepEqual(under.callsOf('use_library').at(-1).args, { id: OTHER_LIBRARY });
        assert.ok(under.callsOf('list_works').length > lists);
        assert.equal((await backend.must('open_default_library')).id, OTHER_LIBRARY);
        // Pressed for on the person's behalf: its sentence is shown.
        assert.match(
          await page.textContent('#status'),
          /^1 change sent\. Last synced at \d\d:\d\d\.$/,
        );
        assert.equal(await page.textContent('#works tr.work td.col-title'), 'Alpha');
        // The manual sync stands for the one the library change would have asked for.
        await page.clock.runFor(5000);
        assert.equal(under.callsOf('sync_now').length, syncs + 1);
      },
    );

    await t.test('a note not yet saved is saved before the chosen library is used', async () => {
      const [alpha] = await backend.must('list_works');
      await page.click('#works tr.work td.col-title');
      await page.waitForSelector('#detail .detail-title:text-is("Alpha")');
      await page.click('#tab-notes');
      await draftNote(page, 'Kept through the choice');
      under.overrides.set('set_note', async () => ({ ok: false, error: 'The disk is full.' }));
      next = report({ choices: two });
      await pressSync(under);
      const uses = under.callsOf('use_library').length;
      await page.click('#library-choices .library-choice >> nth=1');
      await page.waitForFunction(() =>
        document.getElementById('status').textContent.startsWith('Could not'),
      );
      assert.equal(await page.textContent('#status'), 'Could not save the note: The disk is full.');
      assert.equal(under.callsOf('use_library').length, uses);
      under.overrides.delete('set_note');

      await pressSync(under);
      next = report();
      const syncs = under.callsOf('sync_now').length;
      await page.click('#library-choices .library-choice >> nth=1');
      await under.answered('sync_now', syncs + 1);
      await syncEnded(page);
      const names = under.calls.map((call) => call.name);
      assert.ok(names.lastIndexOf('set_note') < names.lastIndexOf('use_library'));
      assert.equal(
        (await backend.must('work_detail', { id: alpha.id })).note,
        'Kept through the choice',
      );
      assert.equal((await backend.must('open_default_library')).id, two[1].id);
    });
  });
});

test("an adopted library's id is taken on: notes typed before stay its own", async () => {
  await withPage({ clock: true }, async (under) => {
    const { Alpha: alpha } = await makeWorks(under.backend, [{ title: 'Alpha' }]);
    let next = () => report();
    await openPaused(under, () => next(), PAUSED);
    const { page, backend } = under;
    await page.click('#works tr.work td.col-title');
    await page.waitForSelector('#detail .detail-title:text-is("Alpha")');
    await page.click('#tab-notes');
    await draftNote(page, 'Typed before');
    // In the Trash the draft cannot be saved, so it waits in the page.
    await page.click('#detail-trash');
    await page.waitForFunction(() => document.querySelectorAll('#works tr.work').length === 0);
    await settled(page);
    assert.equal(under.callsOf('set_note').length, 0);

    // The folder takes on the account's library, as sync_now does it.
    next = () => report({ adopted: { id: OTHER_LIBRARY, name: 'Thesis', bytes: 10 } });
    under.overrides.set('sync_now', async () => {
      await backend.must('use_library', { id: OTHER_LIBRARY });
      return { ok: true, value: next() };
    });
    await pressSync(under);
    assert.equal(
      await page.textContent('#status'),
      'This computer is now on Thesis, the library in your account.',
    );

    // The same folder opened again comes under the adopted id.
    scriptDialogs(backend, [join(backend.root, 'data', 'Default.vkct')]);
    await page.click('#btn-open');
    await under.answered('open_library_dialog', 1);
    await settled(page);
    await backend.must('set_trashed_many', { ids: [alpha.id], trashed: false });
    await page.click('#all-items');
    await page.click('#works tr.work td.col-title');
    await page.waitForSelector('#detail .detail-title:text-is("Alpha")');
    await page.click('#tab-notes');
    assert.equal(await page.inputValue('#note-editor'), 'Typed before');
    assert.equal(await page.textContent('#note-status'), 'Unsaved changes');
  });
});

test("the account panel: this library's sync, the connection at login and Writer", async (t) => {
  const tools = outsideTools();
  t.after(tools.cleanUp);
  await withEnvironment(
    { VESKCITE_UNOPKG: tools.unopkg, APPIMAGE: tools.image },
    { clock: true },
    async (under) => {
      let next = report();
      await openPaused(under, () => next, PAUSED);
      const { page, backend } = under;
      const autostart = join(backend.root, 'config', 'autostart');
      const shown = (selector) => page.isVisible(selector);

      await t.test(
        'read at start: the library syncs, the connection is off, Writer lacks the extension',
        async () => {
          await page.waitForFunction(() => !document.getElementById('install-writer').hidden);
          await page.click('#account-avatar');
          await page.waitForSelector('#account-panel', { state: 'visible' });
          assert.equal(await page.isChecked('#account-sync'), true);
          assert.equal(await shown('#account-sync-note'), false);
          assert.equal(await page.isChecked('#connection-at-login'), false);
          assert.equal(await page.isEnabled('#connection-at-login'), true);
          assert.equal(
            await page.textContent('#install-writer'),
            'Add VeskCite to LibreOffice Writer',
          );
          await page.screenshot({ path: join(SHOTS, 'account-panel.png') });
        },
      );

      await t.test(
        'unticking the library keeps it here; ticking it again syncs at once',
        async () => {
          await page.click('#account-sync');
          await page.waitForFunction(() => !document.getElementById('account-sync-note').hidden);
          assert.equal(await backend.must('library_syncs'), false);
          assert.equal(await page.getAttribute('#btn-sync', 'data-sync'), 'offline');
          assert.equal(
            await page.getAttribute('#btn-sync', 'title'),
            'This library stays on this computer.',
          );
          next = report({ sent: 2 });
          const before = under.callsOf('sync_now').length;
          await page.click('#account-sync');
          await under.answered('sync_now', before + 1);
          await syncEnded(page);
          assert.equal(await backend.must('library_syncs'), true);
          assert.equal(await shown('#account-sync-note'), false);
          assert.match(await page.textContent('#status'), /^2 changes sent\. Last synced at /);
        },
      );

      await t.test('a switch whose change fails goes back and says why', async () => {
        under.overrides.set('set_library_syncs', async () => ({
          ok: false,
          error: 'The settings file is read-only.',
        }));
        under.overrides.set('set_connection_at_login', async () => ({
          ok: false,
          error: 'The autostart folder is read-only.',
        }));
        await page.click('#account-sync');
        await page.waitForFunction(() => document.getElementById('account-sync').checked);
        assert.equal(
          await page.textContent('#status'),
          'Could not change that: The settings file is read-only.',
        );
        await page.click('#connection-at-login');
        await page.waitForFunction(() =>
          document.getElementById('status').textContent.includes('autostart'),
        );
        assert.equal(await page.isChecked('#connection-at-login'), false);
        assert.equal(
          await page.textContent('#status'),
          'Could not change that: The autostart folder is read-only.',
        );
        assert.equal(existsSync(autostart) && readdirSync(autostart).length > 0, false);
        under.overrides.delete('set_library_syncs');
        under.overrides.delete('set_connection_at_login');
      });

      await t.test(
        'ticking the connection writes the autostart entry and starts the service',
        async () => {
          await page.click('#connection-at-login');
          await page.waitForFunction(() =>
            document.getElementById('status').textContent.startsWith('Word and Writer'),
          );
          assert.equal(
            await page.textContent('#status'),
            'Word and Writer can now reach your library after Zavo closes.',
          );
          assert.equal(await page.isChecked('#connection-at-login'), true);
          const [entry] = readdirSync(autostart);
          const written = readFileSync(join(autostart, entry), 'utf8');
          assert.match(written, /^\[Desktop Entry\]\n/);
          assert.ok(written.includes('Exec="' + tools.image + '" --service\n'), written);
          await eventually(() => existsSync(join(tools.dir, 'started')));
          assert.equal(readFileSync(join(tools.dir, 'started'), 'utf8'), '--service\n');
          assert.equal(await backend.must('connection_at_login'), true);

          await page.click('#connection-at-login');
          await page.waitForFunction(() =>
            document.getElementById('status').textContent.startsWith('The connection'),
          );
          assert.equal(
            await page.textContent('#status'),
            'The connection will no longer start when you sign in. It stops when you sign out.',
          );
          assert.deepEqual(readdirSync(autostart), []);
        },
      );

      await t.test(
        'adding the extension to Writer: the note while it runs, then the answer',
        async () => {
          const held = gate();
          under.overrides.set('install_writer_extension', async (args, real) => {
            await held.opened;
            return real();
          });
          await page.click('#install-writer');
          assert.equal(await page.isDisabled('#install-writer'), true);
          assert.equal(
            await page.textContent('#install-writer-note'),
            'Adding it to LibreOffice...',
          );
          held.release();
          await page.waitForFunction(() => !document.getElementById('install-writer').disabled);
          assert.equal(
            await page.textContent('#install-writer-note'),
            'VeskCite is now in LibreOffice Writer. If Writer is open, close it and open it again.',
          );
          await page.waitForFunction(() =>
            document.getElementById('install-writer').textContent.startsWith('Update'),
          );
          assert.equal(
            await page.textContent('#install-writer'),
            'Update VeskCite in LibreOffice Writer',
          );
          under.overrides.delete('install_writer_extension');

          writeFileSync(join(tools.dir, 'refuse'), '');
          await page.click('#install-writer');
          await page.waitForFunction(() =>
            document
              .getElementById('install-writer-note')
              .textContent.startsWith('LibreOffice would'),
          );
          assert.equal(
            await page.textContent('#install-writer-note'),
            'LibreOffice would not add the extension: The extension is locked.. If LibreOffice is open, close it and try again.',
          );
          assert.equal(await shown('#install-writer-note'), true);
        },
      );

      await t.test('reads that fail hide the row and the button, and disable the box', async () => {
        const fail = async () => ({ ok: false, error: 'No answer.' });
        for (const name of ['library_syncs', 'connection_at_login', 'writer_extension_installed'])
          under.overrides.set(name, fail);
        // The avatar closes the panel and opens it again: both clicks read.
        await page.click('#account-avatar');
        await page.click('#account-avatar');
        // The first click's answers are dropped: the second's hide the row.
        await page.waitForFunction(() => document.getElementById('install-writer').hidden);
        await page.waitForSelector('#account-sync-row', { state: 'hidden' });
        assert.equal(await page.isDisabled('#connection-at-login'), true);
        for (const name of ['library_syncs', 'connection_at_login', 'writer_extension_installed'])
          under.overrides.delete(name);
      });

      await t.test("a change of account reads the library's switch again", async () => {
        const before = under.callsOf('library_syncs').length;
        await page.evaluate(() => document.dispatchEvent(new CustomEvent('cite-account-changed')));
        await under.answered('library_syncs', under.callsOf('library_syncs').length);
        assert.equal(under.callsOf('library_syncs').length, before + 1);
        await page.waitForSelector('#account-sync-row', { state: 'visible' });
        assert.equal(await page.isChecked('#account-sync'), true);
      });
    },
  );
});

test("without LibreOffice's extension tool the Writer button stays hidden", async () => {
  const missing = join(tmpdir(), 'vesk-no-such-unopkg');
  await withEnvironment({ VESKCITE_UNOPKG: missing }, {}, async (under) => {
    await under.goto();
    await under.loaded();
    await under.answered('writer_extension_installed', 1);
    await under.page.click('#account-avatar');
    await under.answered('writer_extension_installed', 2);
    assert.equal(await under.page.isHidden('#install-writer'), true);
    assert.equal(await under.page.isVisible('#connection-at-login'), true);
  });
});
