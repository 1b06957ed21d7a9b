// The library window's changes: the write protocol, the Trash and the sync
// schedule, on the page's own clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { gate } from './harness.mjs';
import {
  makeWorks,
  openPaused,
  SYNC_AT as AT,
  syncReport as report,
  withPage,
  settled,
} from './fixtures.mjs';

const rowButton = (title, button) =>
  `#works tr.work:has(td.col-title:text-is("${title}")) ${button}`;

async function localTime(page, at) {
  return page.evaluate((ms) => {
    const d = new Date(ms);
    return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
  }, at);
}

test('the write protocol: one change at a time, one sync a few seconds after a burst', async (t) => {
  await withPage({ clock: true }, async (under) => {
    await makeWorks(under.backend, [{ title: 'Alpha' }, { title: 'Beta' }, { title: 'Gamma' }]);
    await openPaused(under);
    const { page } = under;
    assert.equal(under.callsOf('sync_now').length, 1, 'one sync 1.5 s after the library opened');

    await t.test('a star pressed twice quickly writes once', async () => {
      await page.$eval(rowButton('Alpha', '.star-button'), (star) => {
        star.click();
        star.click();
      });
      await settled(page);
      assert.equal(under.callsOf('set_favourite').length, 1);
      assert.equal(
        await page.getAttribute(rowButton('Alpha', '.star-button'), 'aria-pressed'),
        'true',
      );
      await page.clock.runFor(3900);
      assert.equal(under.callsOf('sync_now').length, 1);
      await page.clock.runFor(100);
      await under.answered('sync_now', 2);
      assert.equal(under.callsOf('sync_now').length, 2);
    });

    await t.test(
      'three changes within two seconds give one sync four seconds after the last',
      async () => {
        await page.click(rowButton('Alpha', '.status-pill'));
        await settled(page);
        await page.clock.runFor(1000);
        await page.click(rowButton('Beta', '.star-button'));
        await settled(page);
        // The focus comes back to the redrawn star.
        assert.equal(
          await page.evaluate(() => document.activeElement.getAttribute('data-focus')),
          (await under.backend.must('list_works')).find((w) => w.title === 'Beta').id +
            ':favourite',
        );
        await page.clock.runFor(1000);
        await page.click(rowButton('Gamma', '.status-pill'));
        await settled(page);
        await page.clock.runFor(3900);
        assert.equal(under.callsOf('sync_now').length, 2);
        await page.clock.runFor(100);
        await under.answered('sync_now', 3);
        await page.clock.runFor(10000);
        assert.equal(under.callsOf('sync_now').length, 3);
        const works = await under.backend.must('list_works');
        assert.deepEqual(
          works.map((w) => [w.title, w.read === true, w.favourite === true]),
          [
            ['Alpha', true, true],
            ['Beta', false, true],
            ['Gamma', true, false],
          ],
        );
      },
    );

    await t.test('a failed change says why, and asks for no sync', async () => {
      const works = await under.backend.must('list_works');
      const gone = [works.find((w) => w.title === 'Gamma').id];
      await under.backend.must('set_trashed_many', { ids: gone, trashed: true });
      await under.backend.must('purge_works', { ids: gone });
      const before = under.callsOf('sync_now').length;
      await page.click(rowButton('Gamma', '.star-button'));
      await settled(page);
      assert.match(await page.textContent('#status'), /^Could not save: ./);
      await page.clock.runFor(5000);
      assert.equal(under.callsOf('sync_now').length, before);
    });
  });
});

test('the Trash: moving, undo, the toast, restoring, deleting and the Delete key', async (t) => {
  await withPage({ clock: true }, async (under) => {
    await makeWorks(under.backend, [{ title: 'Alpha' }, { title: 'Beta' }, { title: 'Gamma' }]);
    await openPaused(under);
    const { page, backend } = under;
    const trashTitles = async () => (await backend.must('list_trash')).map((w) => w.title).sort();
    const liveTitles = async () => (await backend.must('list_works')).map((w) => w.title).sort();

    await t.test('moving three says so in a toast whose Undo puts them back', async () => {
      await page.check('#select-all');
      assert.equal(await page.textContent('#bulk-trash'), 'Move 3 to Trash');
      await page.click('#bulk-trash');
      await settled(page);
      assert.equal(await page.textContent('#status'), 'Moved 3 to Trash');
      assert.equal(await page.textContent('#toast-container .toast-message'), 'Moved 3 to Trash');
      assert.deepEqual(await trashTitles(), ['Alpha', 'Beta', 'Gamma']);
      await page.click('#toast-container .toast-action');
      await settled(page);
      assert.equal(await page.textContent('#status'), 'Put 3 back from the Trash.');
      assert.equal(await page.$('#toast-container .toast'), null);
      assert.deepEqual(await trashTitles(), []);
    });

    await t.test('the toast is gone after eight seconds', async () => {
      await page.check('#select-all');
      await page.click('#bulk-trash');
      await settled(page);
      await page.clock.runFor(7900);
      assert.notEqual(await page.$('#toast-container .toast'), null);
      await page.clock.runFor(100);
      assert.equal(await page.$('#toast-container .toast'), null);
    });

    await t.test('restoring two, then emptying the Trash of the last one', async () => {
      await page.click('#nav-trash');
      await page.waitForSelector('#works tr.work');
      assert.equal(await page.isHidden('#bulk-trash'), true);
      await page.click(rowButton('Alpha', '.row-check'));
      await page.click(rowButton('Beta', '.row-check'));
      assert.equal(await page.textContent('#bulk-restore'), 'Restore 2');
      await page.click('#bulk-restore');
      await settled(page);
      assert.equal(await page.textContent('#status'), 'Restored 2 references.');
      await page.click('#empty-trash');
      await page.waitForSelector('#confirm-dialog[open]');
      assert.equal(await page.textContent('#confirm-title'), 'Empty the Trash?');
      assert.equal(
        await page.textContent('#confirm-dialog .confirm-note'),
        'The reference in the Trash is deleted permanently. This cannot be undone.',
      );
      // Enter alone never deletes: Cancel holds the focus.
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
      await page.click('#confirm-dialog .confirm-action');
      // The write starts on the dialog's close event, after the click returns.
      await under.answered('empty_trash', 1);
      await settled(page);
      assert.equal(await page.textContent('#status'), 'Deleted 1 reference permanently.');
      assert.deepEqual(await trashTitles(), []);
      assert.deepEqual(await liveTitles(), ['Alpha', 'Beta']);
      assert.equal(await page.isDisabled('#empty-trash'), true);
    });

    await t.test('the Delete key', async () => {
      await page.click('#all-items');
      await page.waitForSelector(rowButton('Alpha', '.row-check'));
      await page.click(rowButton('Alpha', 'td.col-title'));
      // Shift+Delete outside the Trash, and Delete in the search box, delete nothing.
      await page.keyboard.press('Shift+Delete');
      assert.equal(
        await page.textContent('#status'),
        'Shift+Delete deletes permanently from the Trash. Delete moves these to the Trash first.',
      );
      await page.fill('#filter', 'Al');
      await page.keyboard.press('Delete');
      await page.keyboard.press('Shift+Delete');
      assert.equal(await page.inputValue('#filter'), 'Al');
      assert.deepEqual(await liveTitles(), ['Alpha', 'Beta']);
      assert.deepEqual(await trashTitles(), []);
      await page.fill('#filter', '');
      await page.click(rowButton('Alpha', 'td.col-title'));
      await page.keyboard.press('Delete');
      await settled(page);
      assert.equal(await page.textContent('#status'), 'Moved to Trash');
      assert.deepEqual(await trashTitles(), ['Alpha']);

      await page.click('#nav-trash');
      // The key is pressed before the reference's detail is read: the late
      // reply must not wipe the key's sentence.
      const details = await page.evaluate(
        () => window.__veskHarnessAnswered.filter((a) => a === 'work_detail').length,
      );
      let release;
      const held = new Promise((resolve) => {
        release = resolve;
      });
      under.overrides.set('work_detail', async (args, real) => {
        await held;
        return real();
      });
      await page.click(rowButton('Alpha', 'td.col-title'));
      await page.keyboard.press('Delete');
      release();
      await under.answered('work_detail', details + 1);
      under.overrides.delete('work_detail');
      assert.equal(
        await page.textContent('#status'),
        'In the Trash, Shift+Delete deletes permanently.',
      );
      await page.keyboard.press('Shift+Delete');
      await page.waitForSelector('#confirm-dialog[open]');
      assert.equal(await page.textContent('#confirm-title'), 'Delete this reference permanently?');
      await page.keyboard.press('Escape');
      assert.deepEqual(await trashTitles(), ['Alpha']);
      await page.keyboard.press('Shift+Delete');
      await page.waitForSelector('#confirm-dialog[open]');
      // Cancelled and asked again in one go: the first close event, which
      // comes a task later, must not answer the second asking.
      await page.evaluate(() => {
        document.getElementById('confirm-dialog').close();
        document.activeElement.dispatchEvent(
          new KeyboardEvent('keydown', { key: 'Delete', shiftKey: true, bubbles: true }),
        );
      });
      await page.waitForSelector('#confirm-dialog[open]');
      await page.click('#confirm-dialog .confirm-action');
      // The write starts on the dialog's close event, after the click returns.
      await under.answered('purge_works', 1);
      await settled(page);
      assert.equal(await page.textContent('#status'), 'Deleted permanently.');
      assert.deepEqual(await trashTitles(), []);
    });
  });
});

test('sync: the dot and the sentence of a report, and one sync at a time', async (t) => {
  await withPage({ clock: true }, async (under) => {
    let next = report();
    await openPaused(under, () => next);
    const { page } = under;
    const time = await localTime(page, AT);

    await t.test('reports pressed for by hand', async () => {
      const cases = [
        [
          report({ sent: 1, files_sent: 1, files_received: 1 }),
          'ok',
          `1 change sent, 2 files copied. Last synced at ${time}.`,
        ],
        [report(), 'ok', `Up to date. Last synced at ${time}.`],
        [
          report({ sent: 2, received: 1 }),
          'ok',
          `2 changes sent, 1 change received. Last synced at ${time}.`,
        ],
        [
          report({ ok: false, message: 'The account could not be reached.' }),
          'error',
          'The account could not be reached.',
        ],
        [
          report({ ok: false, signed_in: false, message: 'Sign in to sync.' }),
          'offline',
          'Sign in to sync.',
        ],
      ];
      for (const [given, dot, sentence] of cases) {
        next = given;
        const before = under.callsOf('sync_now').length;
        await page.click('#btn-sync');
        await under.answered('sync_now', before + 1);
        await page.waitForFunction(
          () => document.querySelector('#btn-sync').dataset.sync !== 'busy',
        );
        assert.equal(await page.getAttribute('#btn-sync', 'data-sync'), dot, sentence);
        assert.equal(await page.getAttribute('#btn-sync', 'title'), sentence);
        assert.equal(await page.textContent('#status'), sentence);
      }
    });

    await t.test(
      'a failed sync shows on the dot and, pressed for, on the status line',
      async () => {
        under.overrides.set('sync_now', async () => ({
          ok: false,
          error: 'The account service did not answer.',
        }));
        const before = under.callsOf('sync_now').length;
        await page.click('#btn-sync');
        await under.answered('sync_now', before + 1);
        await page.waitForFunction(
          () => document.querySelector('#btn-sync').dataset.sync === 'error',
        );
        assert.equal(
          await page.textContent('#status'),
          'Could not sync: The account service did not answer.',
        );
      },
    );

    await t.test(
      'Sync pressed twice during a sync gives one more, four seconds after the first ends',
      async () => {
        const held = gate();
        under.overrides.set('sync_now', async () => {
          if (under.callsOf('sync_now').length === before + 1) await held.opened;
          return { ok: true, value: report({ sent: 5 }) };
        });
        const before = under.callsOf('sync_now').length;
        await page.click('#btn-sync');
        await page.click('#btn-sync');
        await page.click('#btn-sync');
        assert.equal(under.callsOf('sync_now').length, before + 1);
        assert.equal(await page.getAttribute('#btn-sync', 'data-sync'), 'busy');
        held.release();
        await under.answered('sync_now', before + 1);
        await page.waitForFunction(
          () => document.querySelector('#btn-sync').dataset.sync !== 'busy',
        );
        await page.evaluate(() => {
          document.getElementById('status').textContent = '';
        });
        await page.clock.runFor(3900);
        assert.equal(under.callsOf('sync_now').length, before + 1);
        await page.clock.runFor(100);
        await under.answered('sync_now', before + 2);
        await page.clock.runFor(10000);
        assert.equal(under.callsOf('sync_now').length, before + 2);
        // The follow-up is not manual: its good news stays on the dot.
        assert.equal(await page.textContent('#status'), '');
      },
    );

    await t.test('every two minutes without being asked', async () => {
      const before = under.callsOf('sync_now').length;
      await page.clock.runFor(120000);
      await under.answered('sync_now', before + 1);
      assert.equal(under.callsOf('sync_now').length, before + 1);
    });
  });
});
