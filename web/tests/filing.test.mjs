// Filing references, adding one by hand, editing collections and tags, and the
// selection actions, against the real commands on the page's own clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { gate, SHOTS } from './harness.mjs';
import {
  author,
  issued,
  makeWorks,
  openPaused,
  syncReport as report,
  titles,
  withPage,
  settled,
} from './fixtures.mjs';

const row = (title) => `#works tr.work:has(td.col-title:text-is("${title}"))`;
const focusMark = (page) =>
  page.evaluate(() => document.activeElement && document.activeElement.getAttribute('data-focus'));
const focusedId = (page) =>
  page.evaluate(() => document.activeElement && document.activeElement.id);
const byTitle = async (backend, command = 'list_works') =>
  Object.fromEntries((await backend.must(command)).map((work) => [work.title, work]));

// No sync follows within the next five seconds of page time.
async function noSyncAfter(under) {
  const before = under.callsOf('sync_now').length;
  await under.page.clock.runFor(5000);
  assert.equal(under.callsOf('sync_now').length, before);
}

test('adding a reference by hand', async (t) => {
  await withPage({ clock: true }, async (under) => {
    await makeWorks(under.backend, [
      { type: 'book', title: 'Aqueducts', author: author('Adams', 'A.'), issued: issued(1990) },
      { type: 'book', title: 'Bridges', author: author('Brown', 'B.') },
    ]);
    await openPaused(under);
    const { page } = under;
    const openForm = async () => {
      await page.click('#add-items');
      await page.waitForSelector('#create-dialog[open]');
    };
    const authorRows = '#new-authors .author-row';

    await t.test('the form opens reset, with one person and the title focused', async () => {
      await openForm();
      await page.fill('#new-title', 'Left over');
      await page.click('#add-author');
      await page.click('#create-dialog [data-close]');
      await openForm();
      assert.equal(await page.inputValue('#new-title'), '');
      assert.equal(await page.$$eval(authorRows, (rows) => rows.length), 1);
      assert.equal(await page.inputValue(`${authorRows} .author-kind`), 'person');
      assert.equal(await focusedId(page), 'new-title');
      assert.equal(await page.isHidden('#new-type-other'), true);
      await page.click('#create-dialog [data-close]');
    });

    await t.test('a field error is shown in the form and nothing is sent', async () => {
      const cases = [
        [{ title: '   ' }, 'Enter a title.', 'new-title'],
        [{ title: 'T', type: 'other', other: '   ' }, 'Enter a reference type.', 'new-type-other'],
        [{ title: 'T', year: '2020.5' }, 'Enter a whole-number year.', 'new-year'],
        [{ title: 'T', year: '9007199254740992' }, 'Enter a whole-number year.', 'new-year'],
        [{ title: 'T', year: '-9007199254740993' }, 'Enter a whole-number year.', 'new-year'],
        [{ title: 'T', year: '1e3' }, 'Enter a whole-number year.', 'new-year'],
        [{ title: 'T', year: '+12' }, 'Enter a whole-number year.', 'new-year'],
        [{ title: 'T', year: '20 20' }, 'Enter a whole-number year.', 'new-year'],
      ];
      for (const [form, error, box] of cases) {
        await openForm();
        await page.fill('#new-title', form.title);
        if (form.type) await page.selectOption('#new-type', form.type);
        if (form.other !== undefined) await page.fill('#new-type-other', form.other);
        if (form.year) await page.fill('#new-year', form.year);
        await page.click('#create-save');
        assert.equal(
          await page.textContent('#create-dialog .dialog-status'),
          error,
          JSON.stringify(form),
        );
        assert.equal(await focusedId(page), box, JSON.stringify(form));
        assert.equal(await page.isVisible('#create-dialog'), true);
        await page.click('#create-dialog [data-close]');
      }
      assert.equal(under.callsOf('create_work').length, 0);
    });

    await t.test(
      'a year of -44 saves; the new row comes first in All Items and is shown',
      async () => {
        // Elsewhere first, with a search and a type, all of which the save resets.
        await page.click('#nav-favourites');
        await settled(page);
        await page.click('.type-tab[data-type="books"]');
        await page.fill('#filter', 'Aq');
        const listsBefore = under.callsOf('list_works').length;
        await openForm();
        await page.fill('#new-title', '  On Nature  ');
        await page.fill('#new-year', ' -44 ');
        // Family name only; an empty organisation; an organisation; a given name only.
        await page.fill(`${authorRows} .author-family`, 'Parmenides');
        await page.click('#add-author');
        assert.equal(
          await page.evaluate(() => document.activeElement.classList.contains('author-given')),
          true,
        );
        await page.selectOption(`${authorRows}:nth-child(2) .author-kind`, 'organisation');
        assert.equal(await page.isHidden(`${authorRows}:nth-child(2) .author-family`), true);
        await page.click('#add-author');
        await page.selectOption(`${authorRows}:nth-child(3) .author-kind`, 'organisation');
        await page.fill(`${authorRows}:nth-child(3) .author-literal`, ' Academy of Elea ');
        await page.click('#add-author');
        await page.fill(`${authorRows}:nth-child(4) .author-given`, 'Zeno');
        await page.click('#add-author');
        await page.fill(`${authorRows}:nth-child(5) .author-family`, 'Removed');
        await page.click(`${authorRows}:nth-child(5) .author-remove`);
        await page.click('#create-dialog details.publication summary');
        await page.fill('[data-field="container-title"]', ' Fragments ');
        await page.fill('[data-field="DOI"]', '10.1000/elea');
        await page.fill('[data-field="volume"]', '   ');
        await page.fill('#new-abstract', 'On what is.');
        await page.screenshot({ path: join(SHOTS, 'add-reference.png') });
        await page.click('#create-save');
        await settled(page);

        assert.deepEqual(
          under.callsOf('create_work').map((call) => call.args),
          [
            {
              fields: {
                title: 'On Nature',
                type: 'article-journal',
                issued: { 'date-parts': [[-44]] },
                author: [
                  { family: 'Parmenides', given: '' },
                  { literal: 'Academy of Elea' },
                  { family: '', given: 'Zeno' },
                ],
                'container-title': 'Fragments',
                DOI: '10.1000/elea',
                abstract: 'On what is.',
              },
            },
          ],
        );
        assert.equal(await page.isHidden('#create-dialog'), true);
        assert.equal(await page.textContent('#status'), 'Reference added.');
        assert.equal(await page.textContent('#view-name'), 'All Items');
        assert.equal(await page.inputValue('#filter'), '');
        assert.equal(await page.getAttribute('.type-tab[data-type="all"]', 'aria-pressed'), 'true');
        // The library would put it last; the page shows it first without reading the lists.
        const library = (await under.backend.must('list_works')).map((work) => work.title);
        assert.equal(library.at(-1), 'On Nature');
        assert.deepEqual(await titles(page), ['On Nature', 'Aqueducts', 'Bridges']);
        assert.equal(under.callsOf('list_works').length, listsBefore);
        assert.equal(await page.textContent('#detail .detail-title'), 'On Nature');
        const added = (await byTitle(under.backend))['On Nature'];
        assert.equal(await page.evaluate(() => document.activeElement.dataset.id), added.id);
        await noSyncAfter(under);
      },
    );

    await t.test('"Other" takes the type typed in', async () => {
      await openForm();
      await page.fill('#new-title', 'Letters');
      await page.selectOption('#new-type', 'other');
      assert.equal(await focusedId(page), 'new-type-other');
      await page.fill('#new-type-other', ' manuscript ');
      await page.click('#create-save');
      await settled(page);
      assert.equal((await byTitle(under.backend)).Letters.kind, 'manuscript');
    });

    await t.test('while it saves the form stays open, even to Escape', async () => {
      const held = gate();
      under.overrides.set('create_work', async (args, real) => {
        await held.opened;
        return real();
      });
      await openForm();
      await page.fill('#new-title', 'Held');
      await page.click('#create-save');
      await page.waitForFunction(() => document.querySelector('#btn-import').disabled);
      assert.equal(await page.isDisabled('#create-dialog [data-close]'), true);
      assert.equal(await page.isDisabled('#new-title'), true);
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#create-dialog'), true);
      held.release();
      await settled(page);
      assert.equal(await page.isHidden('#create-dialog'), true);
      under.overrides.delete('create_work');
    });

    await t.test(
      'a refusal of the library is shown in the form, which keeps what was typed',
      async () => {
        await openForm();
        // A blank the library knows and the page's trim does not.
        await page.fill('#new-title', '\u0085');
        await page.fill('#new-year', '1999');
        await page.click('#create-save');
        await settled(page);
        const error = await page.textContent('#create-dialog .dialog-status');
        assert.match(error, /^Could not add the reference: ./);
        assert.equal(await page.textContent('#status'), error);
        assert.equal(await page.isVisible('#create-dialog'), true);
        assert.equal(await page.inputValue('#new-year'), '1999');
        assert.equal(await page.isEnabled('#create-save'), true);
        await page.click('#create-dialog [data-close]');
        assert.deepEqual(Object.keys(await byTitle(under.backend)).sort(), [
          'Aqueducts',
          'Bridges',
          'Held',
          'Letters',
          'On Nature',
        ]);
      },
    );
  });
});

test('the filing dialog', async (t) => {
  await withPage({ clock: true }, async (under) => {
    const { backend } = under;
    await makeWorks(backend, [{ title: 'Alpha' }, { title: 'Beta' }]);
    let next = report();
    await openPaused(under, () => next);
    const { page } = under;
    const openFor = async (title) => {
      await page.click(`${row(title)} .row-more`);
      await page.waitForSelector('#filing-dialog[open]');
    };
    const close = () => page.click('#filing-dialog [data-close]');
    const box = (group) => `#filing-dialog input[data-focus="membership:${group.id}"]`;

    await t.test('without groups it says where to make them', async () => {
      await openFor('Alpha');
      assert.equal(await page.textContent('#filing-title'), 'File reference');
      assert.equal(await page.textContent('#filing-work'), 'Alpha');
      assert.deepEqual(
        await page.$$eval('.filing-buttons button', (b) => b.map((x) => x.textContent)),
        ['Mark read', 'Add favourite', 'Move to Trash'],
      );
      assert.equal(
        await page.textContent('#filing-collections .filing-none:not([hidden])'),
        'Create a collection using the Collections + button in the sidebar.',
      );
      assert.equal(
        await page.textContent('#filing-tags .filing-none:not([hidden])'),
        'Create a tag using the Tags + button in the sidebar.',
      );
      assert.equal(await page.isHidden('#filing-trashed'), true);
      await close();
    });

    const shelf = await backend.must('create_collection', {
      name: 'Shelf',
      kind: 'collection',
      color: null,
    });
    const later = await backend.must('create_collection', {
      name: 'Later',
      kind: 'collection',
      color: null,
    });
    const urgent = await backend.must('create_collection', {
      name: 'urgent',
      kind: 'tag',
      color: null,
    });
    await page.click('#all-items');
    // Nothing is written here: the sidebar shows when the lists were read again.
    await page.waitForSelector('#tag-list .nav-label:text-is("urgent")');

    await t.test(
      'read, favourite and memberships: one write each, the dialog drawn again',
      async () => {
        await openFor('Alpha');
        const alpha = (await byTitle(backend)).Alpha;
        assert.deepEqual(
          await page.$$eval('#filing-collections label', (l) => l.map((x) => x.textContent)),
          ['Later', 'Shelf'],
        );
        assert.deepEqual(
          await page.$$eval('#filing-tags label', (l) => l.map((x) => x.textContent)),
          ['urgent'],
        );
        // Pressed from the keyboard, the button keeps the focus through the redraw.
        await page.focus('#filing-read');
        await page.keyboard.press('Enter');
        await settled(page);
        assert.equal(await page.textContent('#filing-read'), 'Mark unread');
        assert.equal(await focusedId(page), 'filing-read');
        await page.click('#filing-favourite');
        await settled(page);
        assert.equal(await page.textContent('#filing-favourite'), 'Remove favourite');
        await page.check(box(shelf));
        await settled(page);
        assert.equal(await page.isChecked(box(shelf)), true);
        assert.equal(await focusMark(page), 'membership:' + shelf.id);
        await page.check(box(urgent));
        await settled(page);
        await page.uncheck(box(shelf));
        await settled(page);
        assert.equal(await page.isChecked(box(shelf)), false);
        assert.equal(await page.isChecked(box(urgent)), true);
        assert.deepEqual(
          under.callsOf('set_read').map((c) => c.args),
          [{ id: alpha.id, read: true }],
        );
        assert.deepEqual(
          under.callsOf('set_favourite').map((c) => c.args),
          [{ id: alpha.id, favourite: true }],
        );
        assert.deepEqual(
          under.callsOf('add_to_collection').map((c) => c.args),
          [
            { collection: shelf.id, work: alpha.id },
            { collection: urgent.id, work: alpha.id },
          ],
        );
        assert.deepEqual(
          under.callsOf('remove_from_collection').map((c) => c.args),
          [{ collection: shelf.id, work: alpha.id }],
        );
        const saved = (await byTitle(backend)).Alpha;
        assert.deepEqual(
          [saved.read, saved.favourite, saved.collections],
          [true, true, [urgent.id]],
        );
        await page.screenshot({ path: join(SHOTS, 'filing-dialog.png') });
        await close();
      },
    );

    await t.test('the detail pane opens it, at its Tags for the tag buttons', async () => {
      await page.click(`${row('Beta')} td.col-title`);
      await page.waitForSelector('#detail .detail-title:text-is("Beta")');
      for (const [button, focused] of [
        ['#add-tag', 'filing-tags'],
        ['#manage-tags', 'filing-tags'],
        ['#detail-actions', null],
      ]) {
        await page.click(button);
        await page.waitForSelector('#filing-dialog[open]');
        assert.equal(await page.textContent('#filing-work'), 'Beta', button);
        if (focused) assert.equal(await focusedId(page), focused, button);
        await close();
      }
    });

    await t.test('a failed membership says why in the dialog and is not ticked', async () => {
      await backend.must('delete_collection', { collection: later.id });
      await openFor('Beta');
      await page.click(box(later));
      await settled(page);
      assert.match(await page.textContent('#filing-dialog .dialog-status'), /^Could not save: ./);
      assert.equal(
        await page.textContent('#status'),
        await page.textContent('#filing-dialog .dialog-status'),
      );
      assert.equal(await page.isChecked(box(later)), false);
      await close();
    });

    await t.test('Move to Trash closes it; in the Trash it only restores', async () => {
      await openFor('Beta');
      await page.click('#filing-trash');
      await settled(page);
      assert.equal(await page.isHidden('#filing-dialog'), true);
      assert.deepEqual(Object.keys(await byTitle(backend, 'list_trash')), ['Beta']);
      await page.click('#nav-trash');
      await page.waitForSelector(row('Beta'));
      await openFor('Beta');
      assert.equal(await page.textContent('#filing-trash'), 'Restore reference');
      assert.equal(await page.isVisible('#filing-trashed'), true);
      for (const control of ['#filing-read', '#filing-favourite', box(shelf), box(urgent)]) {
        assert.equal(await page.isDisabled(control), true, control);
      }
      await page.click('#filing-trash');
      await settled(page);
      assert.equal(await page.isHidden('#filing-dialog'), true);
      assert.deepEqual(await backend.must('list_trash'), []);
    });

    await t.test('a reference gone from the lists closes it at the next refresh', async () => {
      await page.click('#all-items');
      await settled(page);
      await openFor('Alpha');
      const alpha = (await byTitle(backend)).Alpha;
      await backend.must('set_trashed_many', { ids: [alpha.id], trashed: true });
      await backend.must('purge_works', { ids: [alpha.id] });
      // A sync that brought something reads the lists again.
      next = report({ received: 1 });
      const syncs = under.callsOf('sync_now').length;
      await page.clock.runFor(120000);
      await under.answered('sync_now', syncs + 1);
      await page.waitForSelector('#filing-dialog:not([open])', { state: 'attached' });
      assert.deepEqual(await titles(page), ['Beta']);
    });
  });
});

test('the collection and tag editor', async (t) => {
  await withPage({ clock: true }, async (under) => {
    const { backend } = under;
    const { Alpha: alpha } = await makeWorks(backend, [{ title: 'Alpha' }]);
    const teal = await backend.must('create_collection', {
      name: 'Teal shelf',
      kind: 'collection',
      color: 'teal',
    });
    await backend.must('add_to_collection', { collection: teal.id, work: alpha.id });
    await openPaused(under);
    const { page } = under;
    const status = '#collection-dialog .dialog-status';
    const colourOptions = () =>
      page.$$eval('#collection-colour option', (o) => o.map((x) => [x.value, x.textContent]));
    const editButton = (label) => `#library-sidebar button[aria-label="${label}"]`;
    const offered = [
      ['', 'Neutral'],
      ['blue', 'Blue'],
      ['pink', 'Pink'],
      ['green', 'Green'],
      ['purple', 'Purple'],
      ['orange', 'Orange'],
    ];

    await t.test('a new collection needs a name of at most 200 characters', async () => {
      await page.click('#create-collection');
      await page.waitForSelector('#collection-dialog[open]');
      assert.equal(await page.textContent('#collection-title'), 'New collection');
      assert.equal(await page.textContent('#collection-save'), 'Create');
      assert.equal(await page.isHidden('#collection-colour-row'), true);
      assert.equal(await page.isHidden('#collection-delete-row'), true);
      await page.fill('#collection-name', '   ');
      await page.click('#collection-save');
      assert.equal(await page.textContent(status), 'Enter a name.');
      assert.equal(await focusedId(page), 'collection-name');
      await page.fill('#collection-name', '');
      await page.keyboard.type('x'.repeat(205));
      assert.equal((await page.inputValue('#collection-name')).length, 200);
      await page.fill('#collection-name', ' Reading list ');
      await page.press('#collection-name', 'Enter');
      await settled(page);
      assert.equal(await page.isHidden('#collection-dialog'), true);
      await page.click('#create-tag');
      assert.equal(await page.textContent('#collection-title'), 'New tag');
      await page.fill('#collection-name', 'urgent');
      await page.click('#collection-save');
      await settled(page);
      assert.deepEqual(
        under.callsOf('create_collection').map((c) => c.args),
        [
          { name: 'Reading list', kind: 'collection', color: null },
          { name: 'urgent', kind: 'tag', color: null },
        ],
      );
      assert.deepEqual(
        await page.$$eval('#collections .nav-label', (l) => l.map((x) => x.textContent)),
        ['Reading list', 'Teal shelf'],
      );
      assert.deepEqual(
        await page.$$eval('#tag-list .nav-label', (l) => l.map((x) => x.textContent)),
        ['urgent'],
      );
    });

    await t.test(
      'editing shows a colour that is not offered; Apply colour keeps the editor open',
      async () => {
        await page.click(editButton('Edit collection: Teal shelf'));
        await page.waitForSelector('#collection-dialog[open]');
        assert.equal(await page.textContent('#collection-title'), 'Edit collection');
        assert.equal(await page.textContent('#collection-save'), 'Save name');
        assert.equal(await page.textContent('#collection-delete'), 'Delete collection');
        assert.equal(await page.inputValue('#collection-name'), 'Teal shelf');
        assert.deepEqual(await colourOptions(), [...offered, ['teal', 'teal']]);
        assert.equal(await page.inputValue('#collection-colour'), 'teal');
        for (const [choice, sent] of [
          ['green', 'green'],
          ['', null],
        ]) {
          await page.selectOption('#collection-colour', choice);
          await page.click('#collection-apply-colour');
          await settled(page);
          assert.equal(await page.isVisible('#collection-dialog'), true);
          assert.equal(await focusedId(page), 'collection-apply-colour');
          assert.deepEqual(under.callsOf('set_collection_color').at(-1).args, {
            collection: teal.id,
            color: sent,
          });
          const stored = (await backend.must('list_collections')).find((c) => c.id === teal.id);
          assert.equal(stored.color, sent);
        }
        await page.click('#collection-dialog [data-close]');
        // The extra colour belonged to that edit only.
        await page.click('#create-collection');
        assert.deepEqual(await colourOptions(), offered);
        await page.click('#collection-dialog [data-close]');
      },
    );

    await t.test('renaming closes the editor; a failed rename says why in it', async () => {
      await page.click(editButton('Edit collection: Teal shelf'));
      await page.fill('#collection-name', 'Shelf');
      await page.click('#collection-save');
      await settled(page);
      assert.equal(await page.isHidden('#collection-dialog'), true);
      assert.deepEqual(
        under.callsOf('rename_collection').map((c) => c.args),
        [{ collection: teal.id, name: 'Shelf' }],
      );
      const urgent = (await backend.must('list_collections')).find((c) => c.name === 'urgent');
      await backend.must('delete_collection', { collection: urgent.id });
      await page.click(editButton('Edit tag: urgent'));
      assert.equal(await page.textContent('#collection-title'), 'Edit tag');
      await page.fill('#collection-name', 'soon');
      await page.click('#collection-save');
      await settled(page);
      assert.match(await page.textContent(status), /^Could not save: ./);
      assert.equal(await page.isVisible('#collection-dialog'), true);
      await page.click('#collection-dialog [data-close]');
    });

    await t.test('deleting the collection whose view is shown goes back to All Items', async () => {
      await page.click('#collections button.collection:has-text("Shelf")');
      await settled(page);
      assert.equal(await page.textContent('#view-name'), 'Shelf');
      await page.click(editButton('Edit collection: Shelf'));
      assert.equal(await page.isHidden('#collection-confirm'), true);
      await page.click('#collection-delete');
      assert.equal(
        await page.textContent('#collection-confirm-text'),
        'Delete “Shelf”? References will stay in the library.',
      );
      assert.equal(await focusedId(page), 'collection-confirm-delete');
      await page.click('#collection-confirm-delete');
      await settled(page);
      assert.equal(await page.isHidden('#collection-dialog'), true);
      assert.equal(await page.textContent('#view-name'), 'All Items');
      assert.equal(await page.getAttribute('#all-items', 'aria-current'), 'page');
      assert.deepEqual(await titles(page), ['Alpha']);
      assert.deepEqual(
        (await backend.must('list_collections')).map((c) => c.name),
        ['Reading list'],
      );
    });
  });
});

test('the selection actions', async (t) => {
  await withPage({ clock: true }, async (under) => {
    const { backend } = under;
    await makeWorks(
      backend,
      ['Alpha', 'Beta', 'Gamma', 'Delta', 'Epsilon'].map((title) => ({ title })),
    );
    const shelf = await backend.must('create_collection', {
      name: 'Shelf',
      kind: 'collection',
      color: null,
    });
    await backend.must('create_collection', { name: 'urgent', kind: 'tag', color: null });
    await openPaused(under);
    const { page } = under;
    const status = '#bulk-dialog .dialog-status';
    const enabled = () =>
      page.$$eval('#bulk-dialog .bulk-actions button', (b) =>
        b.filter((x) => !x.disabled).map((x) => x.id),
      );
    const chosen = () =>
      page.$$eval('#works tr.work.is-active td.col-title', (c) => c.map((x) => x.textContent));

    await t.test('the buttons follow the choice of references and group', async () => {
      assert.equal(await page.isDisabled('#bulk-open'), true);
      await page.check('#select-all');
      await page.click('#bulk-open');
      await page.waitForSelector('#bulk-dialog[open]');
      assert.equal(await page.textContent('#bulk-count'), '5 items selected');
      assert.deepEqual(
        await page.$$eval('#bulk-groups option', (o) => o.map((x) => x.textContent)),
        ['Collection: Shelf', 'Tag: urgent'],
      );
      assert.deepEqual(await enabled(), [
        'bulk-read',
        'bulk-unread',
        'bulk-favourite',
        'bulk-unfavourite',
        'bulk-move-trash',
        'bulk-export',
      ]);
      await page.selectOption('#bulk-groups', shelf.id);
      assert.deepEqual((await enabled()).slice(-2), ['bulk-add-group', 'bulk-remove-group']);
    });

    await t.test(
      'marking five read where two fail: 3 of 5 updated, the two kept chosen',
      async () => {
        const works = await byTitle(backend);
        const failing = new Set([works.Beta.id, works.Delta.id]);
        under.overrides.set('set_read', async (args, real) =>
          failing.has(args.id) ? { ok: false, error: 'The library is busy elsewhere' } : real(),
        );
        await page.click('#bulk-read');
        await settled(page);
        const sentence =
          '3 of 5 references updated. Failed items remain selected: ' +
          'Beta: The library is busy elsewhere; Delta: The library is busy elsewhere';
        assert.equal(await page.textContent(status), sentence);
        assert.equal(await page.textContent('#status'), sentence);
        assert.equal(under.callsOf('set_read').length, 5);
        assert.deepEqual(await chosen(), ['Beta', 'Delta']);
        assert.equal(await page.textContent('#bulk-count'), '2 items selected');
        const read = Object.values(await byTitle(backend))
          .filter((w) => w.read)
          .map((w) => w.title)
          .sort();
        assert.deepEqual(read, ['Alpha', 'Epsilon', 'Gamma']);
        under.overrides.delete('set_read');
        await noSyncAfter(under);
      },
    );

    await t.test('a group keeps its choice across the refresh', async () => {
      const held = gate();
      under.overrides.set('add_to_collection', async (args, real) => {
        await held.opened;
        return real();
      });
      await page.click('#bulk-add-group');
      await page.waitForFunction(
        () => document.querySelector('#bulk-dialog .dialog-status').textContent === 'Saving…',
      );
      assert.deepEqual(await enabled(), []);
      assert.equal(await page.isDisabled('#bulk-groups'), true);
      held.release();
      await settled(page);
      under.overrides.delete('add_to_collection');
      assert.equal(await page.textContent(status), '2 of 2 references updated.');
      assert.equal(await page.inputValue('#bulk-groups'), shelf.id);
      assert.equal(await focusedId(page), 'bulk-add-group');
      const filed = Object.values(await byTitle(backend)).filter((w) =>
        w.collections.includes(shelf.id),
      );
      assert.deepEqual(filed.map((w) => w.title).sort(), ['Beta', 'Delta']);
      await page.click('#bulk-remove-group');
      await settled(page);
      assert.equal(await page.textContent(status), '2 of 2 references updated.');
      assert.deepEqual(
        Object.values(await byTitle(backend)).filter((w) => w.collections.length > 0),
        [],
      );
    });

    await t.test('Move to Trash from the dialog, and in the Trash only Restore', async () => {
      await page.click('#bulk-move-trash');
      await settled(page);
      assert.equal(await page.textContent(status), 'Moved 2 to Trash');
      await page.click('#bulk-dialog [data-close]');
      // The undo toast lies over the footer until it goes.
      await page.clock.runFor(8000);
      await page.click('#nav-trash');
      await page.waitForSelector(row('Beta'));
      await page.check('#select-all');
      await page.click('#bulk-open');
      assert.deepEqual(await enabled(), ['bulk-restore-trash', 'bulk-export']);
      assert.equal(await page.isDisabled('#bulk-groups'), true);
      await page.click('#bulk-restore-trash');
      await settled(page);
      assert.equal(await page.textContent(status), 'Restored 2 references.');
      assert.deepEqual(await backend.must('list_trash'), []);
    });
  });
});
