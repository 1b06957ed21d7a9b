// The note editor's drafts and the window's context menus.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gate, ORIGIN, SHOTS } from './harness.mjs';
import { makeWorks, pauseSoon, withPage, settled } from './fixtures.mjs';

const WAIT = 'Wait for the change in progress to finish.';

const row = (title, inner = '') =>
  `#works tr.work:has(td.col-title:text-is("${title}")) ${inner}`.trim();

async function show(page, title) {
  await page.click(row(title, 'td.col-title'));
  await page.waitForSelector(`#detail .detail-title:text-is("${title}")`);
}

async function worksByTitle(backend) {
  const rows = [...(await backend.must('list_works')), ...(await backend.must('list_trash'))];
  return Object.fromEntries(rows.map((w) => [w.title, w]));
}

// A menu as lines: "-" for a separator, "✓ " before a ticked item, and
// " ⊘ " followed by the reason after a disabled one.
async function readMenu(page, depth = 0) {
  return page.$$eval(`.context-menu[data-depth="${depth}"] > *`, (items) =>
    items.map((item) => {
      if (item.getAttribute('role') === 'separator') return '-';
      const label = item.querySelector('.context-menu-label').textContent;
      const tick = item.getAttribute('aria-checked') === 'true' ? '✓ ' : '';
      const why = item.getAttribute('aria-disabled') === 'true' ? ' ⊘ ' + item.title : '';
      return tick + label + why;
    }),
  );
}

async function menuAt(page, selector) {
  await page.click(selector, { button: 'right' });
  await page.waitForSelector('.context-menu[data-depth="0"]');
  return readMenu(page);
}

async function choose(page, label, depth = 0) {
  await page.click(
    `.context-menu[data-depth="${depth}"] .context-menu-item:has(.context-menu-label:text-is("${label}"))`,
  );
}

async function noMenuAt(page, selector) {
  await page.click(selector, { button: 'right' });
  return (await page.$('.context-menu')) === null;
}

// A tiny PDF attached through the scripted file dialog.
async function attachPdf(backend, id) {
  const path = join(backend.root, 'paper.pdf');
  writeFileSync(path, '%PDF-1.4\n%%EOF\n');
  backend.child.stdin.write(JSON.stringify({ control: 'dialog', answers: [path] }) + '\n');
  await backend.must('attach_file_dialog', { id });
}

test('notes save themselves', async (t) => {
  await withPage({ clock: true }, async (under) => {
    const rows = await makeWorks(under.backend, [
      { title: 'Alpha' },
      { title: 'Beta' },
      { title: 'Gamma' },
    ]);
    await under.backend.must('set_trashed_many', { ids: [rows.Gamma.id], trashed: true });
    await under.goto();
    await under.loaded();
    const { page, backend } = under;
    // Far enough ahead that a loaded machine does not pass it before the pause.
    await pauseSoon(page, 1000);
    await page.clock.runFor(1500);
    await under.answered('sync_now', 1);
    const noteOf = async (title) =>
      (await backend.must('work_detail', { id: rows[title].id })).note;
    const status = () => page.textContent('#note-status');
    const sent = () => under.callsOf('set_note').map((call) => [call.args.id, call.args.note]);
    await page.click('#tab-notes');

    await t.test('with no reference the editor is empty and closed', async () => {
      assert.equal(await status(), 'Choose one reference to read or edit its note.');
      assert.equal(await page.isDisabled('#note-editor'), true);
      assert.equal(await page.isDisabled('#note-save'), true);
    });

    await t.test(
      'a note typed and then left for another reference is saved on the switch',
      async () => {
        await show(page, 'Alpha');
        assert.equal(
          await status(),
          'Saves when you leave the editor, or with Ctrl+S / Command+S.',
        );
        // Typed without the editor holding the focus, so only the switch can save it.
        await page.$eval('#note-editor', (editor) => {
          editor.value = 'First thoughts';
          editor.dispatchEvent(new Event('input', { bubbles: true }));
        });
        assert.equal(await status(), 'Unsaved changes');
        assert.equal(await page.isEnabled('#note-save'), true);
        await show(page, 'Beta');
        await settled(page);
        assert.deepEqual(sent(), [[rows.Alpha.id, 'First thoughts']]);
        assert.equal(await noteOf('Alpha'), 'First thoughts');
        await show(page, 'Alpha');
        assert.equal(await page.inputValue('#note-editor'), 'First thoughts');
        assert.equal(await page.textContent('#notes-count'), '1');
      },
    );

    await t.test('a note of blanks is saved as an empty note', async () => {
      await page.fill('#note-editor', '  \n\t ');
      await page.click('#note-save');
      await settled(page);
      assert.deepEqual(sent().at(-1), [rows.Alpha.id, '']);
      assert.equal(sent().length, 2, 'the blur and the button make one save');
      assert.equal(await noteOf('Alpha'), null);
      assert.equal(await page.textContent('#notes-count'), '0');
      assert.equal(await status(), 'Saved');
    });

    await t.test('Ctrl+S saves and the editor keeps its focus and selection', async () => {
      await page.fill('#note-editor', 'abcdef');
      await page.$eval('#note-editor', (editor) => editor.setSelectionRange(2, 4));
      await page.keyboard.press('Control+s');
      await settled(page);
      assert.equal(await noteOf('Alpha'), 'abcdef');
      assert.deepEqual(
        await page.evaluate(() => {
          const editor = document.activeElement;
          return [editor.id, editor.selectionStart, editor.selectionEnd];
        }),
        ['note-editor', 2, 4],
      );
      assert.equal(await status(), 'Saved');
    });

    await t.test('saves asked for during another save run right after it', async () => {
      const held = gate();
      let first = true;
      under.overrides.set('set_note', async (args, real) => {
        if (first) {
          first = false;
          await held.opened;
        }
        return real();
      });
      const before = sent().length;
      await page.fill('#note-editor', 'one');
      await page.keyboard.press('Control+s');
      assert.equal(await status(), 'Saving…');
      // More typed on the same reference, then a note on another.
      await page.keyboard.type(' two');
      await page.keyboard.press('Control+s');
      await show(page, 'Beta');
      await page.fill('#note-editor', 'beta');
      await page.keyboard.press('Tab');
      assert.equal(sent().length, before + 1);
      held.release();
      await page.waitForFunction(
        () => document.querySelector('#note-status').textContent === 'Saved',
      );
      await settled(page);
      assert.deepEqual(sent().slice(before), [
        [rows.Alpha.id, 'one'],
        [rows.Alpha.id, 'one two'],
        [rows.Beta.id, 'beta'],
      ]);
      assert.equal(await noteOf('Alpha'), 'one two');
      assert.equal(await noteOf('Beta'), 'beta');
      under.overrides.delete('set_note');
    });

    await t.test('a failed save says why and is not tried again on its own', async () => {
      under.overrides.set('set_note', async () => ({ ok: false, error: 'The disk is full.' }));
      const before = sent().length;
      await page.fill('#note-editor', 'lost?');
      await page.keyboard.press('Control+s');
      await settled(page);
      assert.equal(await status(), 'Could not save the note: The disk is full.');
      assert.equal(await page.textContent('#status'), 'Could not save the note: The disk is full.');
      // Another change, made without leaving the editor: its end saves no failed draft.
      await page.$eval(row('Alpha', '.status-pill'), (pill) => pill.click());
      await settled(page);
      assert.equal(sent().length, before + 1);
      assert.equal(
        await page.inputValue('#note-editor'),
        'lost?',
        'the draft outlives the failure',
      );
      under.overrides.delete('set_note');
      await page.keyboard.type('!');
      assert.equal(await status(), 'Unsaved changes');
      await page.click('#note-save');
      await settled(page);
      assert.equal(await noteOf('Beta'), 'lost?!');
    });

    await t.test('a reference in the Trash cannot have its note edited', async () => {
      await page.click('#nav-trash');
      await show(page, 'Gamma');
      assert.equal(await page.isDisabled('#note-editor'), true);
      assert.equal(await page.isDisabled('#note-save'), true);
      assert.equal(await status(), 'Restore this reference before editing its note.');
    });

    await t.test('saving notes asks for no sync', async () => {
      await page.clock.runFor(10000);
      // The one sync came from the read pill pressed above.
      assert.equal(under.callsOf('sync_now').length, 2);
    });
  });
});

test('the reference menu', async (t) => {
  await withPage({}, async (under) => {
    const { backend } = under;
    const rows = await makeWorks(backend, [
      { title: 'Alpha' },
      { title: 'Beta' },
      { title: 'Gamma' },
      { title: 'Delta' },
    ]);
    await attachPdf(backend, rows.Alpha.id);
    await backend.must('set_read', { id: rows.Alpha.id, read: true });
    await under.goto();
    await under.loaded();
    const { page } = under;
    const selected = () => page.textContent('#selection-count');

    await t.test(
      'on one row not chosen: that reference is chosen and shown, and the items read in order',
      async () => {
        assert.deepEqual(await menuAt(page, row('Beta', 'td.col-author')), [
          'Open',
          '-',
          'Copy citation',
          'Copy reference list entry',
          '-',
          'Mark read',
          'Add to Favourites',
          'Add to collection or tag ⊘ Create a collection or tag in the sidebar first.',
          '-',
          'Attach file…',
          'Open attachment ⊘ No files are attached to this reference.',
          '-',
          'Move to Trash',
        ]);
        assert.equal(await page.getAttribute('.context-menu', 'aria-label'), 'Zavo');
        assert.equal(
          await page.textContent('.context-menu-item.danger .context-menu-shortcut'),
          'Delete',
        );
        assert.equal(await selected(), '1 item selected');
        await page.waitForSelector('#detail .detail-title:text-is("Beta")');
        await page.keyboard.press('Escape');
        const alpha = await menuAt(page, row('Alpha', 'td.col-title'));
        assert.equal(alpha[5], 'Mark unread');
        assert.equal(alpha[10], 'Open attachment', 'a reference with a file');
        await page.keyboard.press('Escape');
      },
    );

    await t.test('on a chosen row: the whole visible selection', async () => {
      await backend.must('create_collection', { name: 'Shelf', kind: 'collection', color: null });
      await backend.must('create_collection', { name: 'urgent', kind: 'tag', color: null });
      await page.click('#all-items');
      await page.waitForSelector('.collection-entry');
      await page.check(row('Alpha', '.row-check'));
      await page.check(row('Beta', '.row-check'));
      assert.deepEqual(await menuAt(page, row('Beta', 'td.col-year')), [
        'Open ⊘ Choose one reference to open it.',
        '-',
        'Copy citation ⊘ Choose one reference to copy its in-text citation.',
        'Copy 2 reference list entries',
        '-',
        'Mark 2 read',
        'Add 2 to Favourites',
        'Add to collection or tag',
        '-',
        'Attach file… ⊘ Choose one reference to attach a file.',
        'Open attachment ⊘ Choose one reference to open its attachment.',
        '-',
        'Move 2 to Trash',
      ]);
      assert.equal(await selected(), '2 items selected');
      await page.screenshot({ path: join(SHOTS, 'reference-menu.png') });
      await page.keyboard.press('Escape');
    });

    await t.test('Open shows the reference at its abstract', async () => {
      await page.click('#tab-notes');
      await menuAt(page, row('Gamma', 'td.col-title'));
      await choose(page, 'Open');
      await page.waitForSelector('#detail .detail-title:text-is("Gamma")');
      assert.equal(await page.getAttribute('#tab-abstract', 'aria-selected'), 'true');
      assert.equal(await page.isVisible('#abstract-panel'), true);
      assert.equal(await selected(), '1 item selected');
    });

    await t.test(
      'read and favourite change only the references that differ, in one write',
      async () => {
        await page.click('#all-items');
        await page.check(row('Alpha', '.row-check'));
        await page.check(row('Beta', '.row-check'));
        const refreshes = under.callsOf('list_works').length;
        await menuAt(page, row('Alpha', 'td.col-title'));
        await choose(page, 'Mark 2 read');
        await settled(page);
        assert.deepEqual(
          under.callsOf('set_read').map((c) => [c.args.id, c.args.read]),
          [[rows.Beta.id, true]],
        );
        assert.equal(under.callsOf('list_works').length, refreshes + 1);
        assert.equal((await menuAt(page, row('Alpha', 'td.col-title')))[5], 'Mark 2 unread');
        await choose(page, 'Mark 2 unread');
        await settled(page);
        const works = await worksByTitle(backend);
        assert.deepEqual([works.Alpha.read, works.Beta.read], [false, false]);

        await backend.must('set_favourite', { id: rows.Beta.id, favourite: true });
        await page.click('#all-items');
        // The menu is built from the lists read again, which show Beta's star.
        await page.waitForSelector(row('Beta', '.star-button.is-on'));
        await page.check(row('Alpha', '.row-check'));
        await page.check(row('Beta', '.row-check'));
        await menuAt(page, row('Beta', 'td.col-title'));
        await choose(page, 'Add 2 to Favourites');
        await settled(page);
        assert.deepEqual(
          under.callsOf('set_favourite').map((c) => c.args.id),
          [rows.Alpha.id],
        );
        assert.equal(
          (await menuAt(page, row('Beta', 'td.col-title')))[6],
          'Remove 2 from Favourites',
        );
        await page.keyboard.press('Escape');
      },
    );

    await t.test(
      'the collection or tag submenu ticks what all are in, and files them in one write',
      async () => {
        const works = await worksByTitle(backend);
        const shelf = (await backend.must('list_collections')).find((c) => c.name === 'Shelf');
        await backend.must('add_to_collection', { collection: shelf.id, work: works.Alpha.id });
        await page.click('#all-items');
        await page.waitForSelector(
          '.collection-entry:has(.nav-label:text-is("Shelf")) .nav-count:text-is("1")',
        );
        await page.check(row('Alpha', '.row-check'));
        await page.check(row('Beta', '.row-check'));
        await menuAt(page, row('Alpha', 'td.col-title'));
        await choose(page, 'Add to collection or tag');
        await page.waitForSelector('.context-menu[data-depth="1"]');
        assert.deepEqual(await readMenu(page, 1), ['Shelf', '-', 'urgent']);
        await choose(page, 'Shelf', 1);
        await settled(page);
        assert.deepEqual(
          under.callsOf('add_to_collection').map((c) => c.args.work),
          [works.Beta.id],
        );
        await menuAt(page, row('Alpha', 'td.col-title'));
        await choose(page, 'Add to collection or tag');
        assert.deepEqual(await readMenu(page, 1), ['✓ Shelf', '-', 'urgent']);
        await choose(page, 'Shelf', 1);
        await settled(page);
        assert.deepEqual(
          under
            .callsOf('remove_from_collection')
            .map((c) => c.args.work)
            .sort(),
          [works.Alpha.id, works.Beta.id].sort(),
        );
        assert.equal(
          (await backend.must('list_collections')).find((c) => c.id === shelf.id).count,
          0,
        );
      },
    );

    await t.test('while a change is saved, every item that writes says to wait', async () => {
      const held = gate();
      under.overrides.set('set_favourite', async (args, real) => {
        await held.opened;
        return real();
      });
      await page.click('#all-items');
      await page.click(row('Delta', '.star-button'));
      assert.deepEqual(await menuAt(page, row('Alpha', 'td.col-title')), [
        'Open',
        '-',
        'Copy citation',
        'Copy reference list entry',
        '-',
        `Mark read ⊘ ${WAIT}`,
        `Remove from Favourites ⊘ ${WAIT}`,
        `Add to collection or tag ⊘ ${WAIT}`,
        '-',
        `Attach file… ⊘ ${WAIT}`,
        'Open attachment',
        '-',
        `Move to Trash ⊘ ${WAIT}`,
      ]);
      await page.keyboard.press('Escape');
      held.release();
      await settled(page);
      under.overrides.delete('set_favourite');
    });

    await t.test('in the Trash: restore, delete permanently and empty it', async () => {
      await page.click('#all-items');
      await page.check(row('Alpha', '.row-check'));
      await page.check(row('Gamma', '.row-check'));
      await menuAt(page, row('Gamma', 'td.col-title'));
      await choose(page, 'Move 2 to Trash');
      await settled(page);
      assert.equal(await page.textContent('#status'), 'Moved 2 to Trash');
      await page.click('#nav-trash');
      await page.waitForSelector(row('Gamma'));
      assert.deepEqual(await menuAt(page, row('Gamma', 'td.col-title')), [
        'Open',
        'Copy reference list entry',
        '-',
        'Restore',
        'Delete permanently…',
        '-',
        'Empty Trash…',
      ]);
      await page.keyboard.press('Escape');
      await page.check(row('Alpha', '.row-check'));
      assert.deepEqual(await menuAt(page, row('Alpha', 'td.col-title')), [
        'Open ⊘ Choose one reference to open it.',
        'Copy 2 reference list entries',
        '-',
        'Restore 2',
        'Delete 2 permanently…',
        '-',
        'Empty Trash…',
      ]);
      await choose(page, 'Restore 2');
      await settled(page);
      assert.equal(await page.textContent('#status'), 'Restored 2 references.');

      await backend.must('set_trashed_many', {
        ids: [rows.Gamma.id, rows.Delta.id],
        trashed: true,
      });
      await page.click('#nav-trash');
      await page.waitForSelector(row('Delta'));
      await menuAt(page, row('Delta', 'td.col-title'));
      await choose(page, 'Delete permanently…');
      await page.waitForSelector('#confirm-dialog[open]');
      assert.equal(await page.textContent('#confirm-title'), 'Delete this reference permanently?');
      const purged = under.callsOf('purge_works').length;
      await page.click('#confirm-dialog .confirm-action');
      // The write starts on the dialog's close event, after the click returns.
      await under.answered('purge_works', purged + 1);
      await settled(page);
      assert.equal(await page.textContent('#status'), 'Deleted permanently.');
      assert.equal((await worksByTitle(backend)).Delta, undefined);

      await menuAt(page, '#nav-trash');
      await choose(page, 'Empty Trash…');
      await page.waitForSelector('#confirm-dialog[open]');
      const emptied = under.callsOf('empty_trash').length;
      await page.click('#confirm-dialog .confirm-action');
      await under.answered('empty_trash', emptied + 1);
      await settled(page);
      assert.equal(await page.textContent('#status'), 'Deleted 1 reference permanently.');
      assert.deepEqual(await menuAt(page, '#empty'), ['Empty Trash… ⊘ The Trash is empty.']);
      await page.keyboard.press('Escape');
    });

    await t.test('where the window offers no menu of its own', async () => {
      assert.deepEqual(
        (await menuAt(page, '#filter')).slice(0, 3).map((line) => line.split(' ⊘ ')[0]),
        ['Cut', 'Copy', 'Paste'],
        'a text box gets the text menu',
      );
      await page.keyboard.press('Escape');
      await page.click('#all-items');
      for (const where of [
        '#collections-heading',
        '.records .toolbar',
        '#reference-detail .detail-tabs',
      ]) {
        assert.equal(await noMenuAt(page, where), true, where);
      }
      await page.click('#sort-button');
      assert.equal(await noMenuAt(page, '#sort-dialog legend'), true, 'inside a dialog');
      await page.keyboard.press('Escape');
      assert.deepEqual(await under.problems(), []);
    });
  });
});

test('the collection menu', async (t) => {
  await withPage({}, async (under) => {
    const { backend } = under;
    const rows = await makeWorks(backend, [{ title: 'Alpha' }, { title: 'Beta' }]);
    const shelf = await backend.must('create_collection', {
      name: 'Shelf',
      kind: 'collection',
      color: 'blue',
    });
    const urgent = await backend.must('create_collection', {
      name: 'urgent',
      kind: 'tag',
      color: null,
    });
    await backend.must('create_collection', { name: 'Odd', kind: 'collection', color: 'teal' });
    await backend.must('add_to_collection', { collection: shelf.id, work: rows.Alpha.id });
    await under.goto();
    await under.loaded();
    const { page } = under;
    const entry = (name) =>
      `.collection-entry:has(.nav-label:text-is("${name}")) button.collection`;
    const colourOf = async (id) =>
      (await backend.must('list_collections')).find((c) => c.id === id).color;

    await t.test(
      'the colour submenu ticks the current colour and writes the one chosen',
      async () => {
        assert.deepEqual(await menuAt(page, entry('Shelf')), [
          'Rename…',
          'Colour',
          '-',
          'Delete collection…',
        ]);
        await choose(page, 'Colour');
        await page.waitForSelector('.context-menu[data-depth="1"]');
        assert.deepEqual(await readMenu(page, 1), [
          'Neutral',
          '✓ Blue',
          'Pink',
          'Green',
          'Purple',
          'Orange',
        ]);
        assert.equal(
          await page.$$eval('.context-menu[data-depth="1"] .context-menu-swatch', (s) => s.length),
          6,
        );
        await page.screenshot({ path: join(SHOTS, 'collection-colour-menu.png') });
        await choose(page, 'Pink', 1);
        await settled(page);
        assert.equal(await colourOf(shelf.id), 'pink');
        await menuAt(page, entry('Shelf'));
        await choose(page, 'Colour');
        await choose(page, 'Neutral', 1);
        await settled(page);
        assert.equal(await colourOf(shelf.id), null);
        assert.deepEqual(
          under.callsOf('set_collection_color').map((c) => c.args.color),
          ['pink', null],
        );

        const cases = [
          ['urgent', 'Neutral'],
          ['Odd', null],
        ];
        for (const [name, ticked] of cases) {
          await menuAt(page, entry(name));
          await choose(page, 'Colour');
          assert.deepEqual(
            (await readMenu(page, 1)).filter((line) => line.startsWith('✓ ')),
            ticked ? ['✓ ' + ticked] : [],
            name,
          );
          await page.keyboard.press('Escape');
          await page.keyboard.press('Escape');
        }
      },
    );

    await t.test('while a change is saved every item says to wait', async () => {
      const held = gate();
      under.overrides.set('set_read', async (args, real) => {
        await held.opened;
        return real();
      });
      await page.click(`#works tr.work:has(td.col-title:text-is("Beta")) .status-pill`);
      assert.deepEqual(await menuAt(page, entry('urgent')), [
        `Rename… ⊘ ${WAIT}`,
        `Colour ⊘ ${WAIT}`,
        '-',
        `Delete tag… ⊘ ${WAIT}`,
      ]);
      await page.keyboard.press('Escape');
      held.release();
      await settled(page);
    });

    await t.test('deleting the collection whose view is shown goes back to All Items', async () => {
      await page.click(entry('Shelf'));
      await page.waitForFunction(
        () => document.querySelector('#view-name').textContent === 'Shelf',
      );
      await menuAt(page, entry('Shelf'));
      await choose(page, 'Delete collection…');
      await page.waitForSelector('#confirm-dialog[open]');
      assert.equal(await page.textContent('#confirm-title'), 'Delete “Shelf”?');
      assert.equal(
        await page.textContent('#confirm-dialog .confirm-note'),
        'The references in it stay in the library. Only the collection is deleted.',
      );
      assert.equal(await page.textContent('#confirm-dialog .confirm-action'), 'Delete collection');
      await page.click('#confirm-dialog .confirm-action');
      await settled(page);
      await page.waitForFunction(
        () => document.querySelector('#view-name').textContent === 'All Items',
      );
      const names = (await backend.must('list_collections')).map((c) => c.name).sort();
      assert.deepEqual(names, ['Odd', 'urgent']);
      assert.equal((await backend.must('list_works')).length, 2);
    });

    await t.test(
      'a tag is deleted as a tag, and a cancelled question deletes nothing',
      async () => {
        await menuAt(page, entry('urgent'));
        await choose(page, 'Delete tag…');
        await page.waitForSelector('#confirm-dialog[open]');
        assert.equal(
          await page.textContent('#confirm-dialog .confirm-note'),
          'The references in it stay in the library. Only the tag is deleted.',
        );
        await page.keyboard.press('Escape');
        assert.equal(under.callsOf('delete_collection').length, 1);
        assert.ok((await backend.must('list_collections')).some((c) => c.id === urgent.id));
      },
    );
  });
});

test("without the shell's menu module there are no menus", async () => {
  await withPage({}, async (under) => {
    await makeWorks(under.backend, [{ title: 'Alpha' }]);
    await under.context.route(ORIGIN + '/shell/context-menu.js', (route) =>
      route.fulfill({
        status: 200,
        headers: { 'Content-Type': 'text/javascript' },
        body: '',
      }),
    );
    await under.goto();
    await under.loaded();
    assert.equal(await noMenuAt(under.page, row('Alpha', 'td.col-title')), true);
    assert.deepEqual(await under.problems(), []);
  });
});
