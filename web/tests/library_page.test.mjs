// The library window's page in headless Chromium against the real commands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { gate, SHOTS } from './harness.mjs';
import { author, issued, makeWorks, eventually, titles, withPage } from './fixtures.mjs';

test('the page loads under its policy, counts the works and titles the window', async () => {
  await withPage({}, async (under) => {
    await makeWorks(under.backend, [
      { type: 'book', title: 'One' },
      { type: 'book', title: 'Two' },
      { title: 'Three' },
    ]);
    const library = await under.backend.must('open_default_library');
    assert.ok(library.name, 'the default library has a name');
    await under.goto();
    await under.loaded();
    assert.deepEqual(await under.problems(), []);
    assert.equal(await under.page.textContent('#all-count'), '3');
    assert.equal(await under.page.textContent('#item-count'), '3 items');
    assert.equal(await under.page.textContent('#library-name'), library.name);
    assert.equal(under.titles.at(-1), 'Zavo — ' + library.name);
    assert.equal(await under.page.isHidden('#status'), true);
  });
});

test('outside the program the page says it needs the desktop application', async () => {
  await withPage({ shim: false }, async (under) => {
    await under.goto();
    await under.page.waitForSelector('#status:not([hidden])');
    assert.equal(
      await under.page.textContent('#status'),
      'Could not open the library: This needs the desktop application.',
    );
    assert.equal(await under.page.textContent('#library-name'), 'No library open');
    assert.deepEqual(await under.problems(), []);
  });
});

test('views, type tabs, search and sort', async (t) => {
  await withPage({}, async (under) => {
    const { backend } = under;
    // Library order is author (case-blind), year (by its text), title.
    const rows = await makeWorks(backend, [
      {
        type: 'article-journal',
        title: 'Engines',
        author: author('ada', 'A.'),
        issued: issued(2020),
      },
      { type: 'book', title: 'Bridges', author: author('Jones', 'B.'), issued: issued(10) },
      { type: 'report', title: 'Canals', author: author('Smith', 'C.'), issued: issued(2) },
      { type: 'webpage', title: 'Docks', author: author('smith', 'D.'), issued: issued(2019) },
      { title: 'Aqueducts' },
      { type: 'software', title: 'Furnaces', issued: issued(1999) },
    ]);
    await backend.must('set_favourite', { id: rows.Bridges.id, favourite: true });
    await backend.must('set_read', { id: rows.Canals.id, read: true });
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
    const other = await backend.must('create_collection', {
      name: 'Other',
      kind: 'collection',
      color: null,
    });
    for (const [collection, work] of [
      [shelf, 'Engines'],
      [shelf, 'Docks'],
      [other, 'Docks'],
      [urgent, 'Canals'],
    ]) {
      await backend.must('add_to_collection', { collection: collection.id, work: rows[work].id });
    }
    // No attachment command in this build yet: the rows say which have a PDF.
    // The backend gives every new work a kind; a row from elsewhere may have none.
    const withPdf = new Set([rows.Engines.id, rows.Canals.id]);
    under.overrides.set('list_works', async (args, real) => {
      const reply = await real();
      if (reply.ok) {
        reply.value = reply.value.map((row) => ({
          ...row,
          has_pdf: withPdf.has(row.id),
          kind: row.id === rows.Aqueducts.id ? '' : row.kind,
        }));
      }
      return reply;
    });
    await under.goto();
    await under.loaded();
    const libraryOrder = ['Aqueducts', 'Furnaces', 'Engines', 'Bridges', 'Canals', 'Docks'];
    assert.deepEqual(
      await titles(under.page),
      libraryOrder,
      'library order as the backend gives it',
    );

    const page = under.page;
    const view = (id) => () => page.click('#' + id);
    const entry = (name) => () =>
      page.click(`.collection-entry button.collection:has-text("${name}")`);
    const tab = (type) => () => page.click(`.type-tab[data-type="${type}"]`);
    const search = (query) => () => page.fill('#filter', query);
    const sortBy = (field, direction) => async () => {
      await page.click('#sort-button');
      await page.check(`input[name="sort-field"][value="${field}"]`);
      if (direction) await page.check(`input[name="sort-direction"][value="${direction}"]`);
      await page.click('#sort-apply');
    };
    const kind = (label) => async () => {
      await page.click('#type-more');
      await page.click(`#type-options button:text-is("${label}")`);
    };
    const cases = [
      {
        name: 'Favourites',
        steps: [view('nav-favourites')],
        shown: ['Bridges'],
        view: 'Favourites',
      },
      {
        name: 'Unread PDFs keeps unread works with a PDF',
        steps: [view('nav-unread-pdfs')],
        shown: ['Engines'],
      },
      { name: 'Recently Read', steps: [view('nav-recent-read')], shown: ['Canals'] },
      {
        name: 'a work in two collections shows in both',
        steps: [entry('Shelf')],
        shown: ['Engines', 'Docks'],
        view: 'Shelf',
      },
      { name: 'the other collection', steps: [entry('Other')], shown: ['Docks'] },
      { name: 'a tag view', steps: [entry('urgent')], shown: ['Canals'], view: 'urgent' },
      { name: 'Papers', steps: [tab('papers')], shown: ['Engines'] },
      { name: 'Books', steps: [tab('books')], shown: ['Bridges'] },
      { name: 'Reports', steps: [tab('reports')], shown: ['Canals'] },
      { name: 'Web Pages', steps: [tab('web')], shown: ['Docks'] },
      {
        name: 'kind: with the empty kind keeps works without one',
        steps: [kind('Unspecified')],
        shown: ['Aqueducts'],
      },
      { name: 'kind: software', steps: [kind('software')], shown: ['Furnaces'] },
      {
        name: 'the search is trimmed and case-blind',
        steps: [search(' Ada ')],
        shown: ['Engines'],
      },
      { name: '202 finds 2020', steps: [search('202')], shown: ['Engines'] },
      {
        name: 'no match says so',
        steps: [search('zzz')],
        shown: [],
        empty: 'No references match your search in this view.',
      },
      {
        name: 'Year puts 2 before 10',
        steps: [sortBy('year', 'asc')],
        shown: ['Aqueducts', 'Canals', 'Bridges', 'Furnaces', 'Docks', 'Engines'],
        sort: 'Year ↑',
      },
      // A case-aware collation would put smith (Docks) before Smith (Canals).
      {
        name: 'Authors treats Smith and smith alike',
        steps: [sortBy('author', 'asc')],
        shown: ['Aqueducts', 'Furnaces', 'Engines', 'Bridges', 'Canals', 'Docks'],
        sort: 'Authors ↑',
      },
      {
        name: 'Authors descending keeps ties in library order',
        steps: [sortBy('author', 'desc')],
        shown: ['Canals', 'Docks', 'Bridges', 'Engines', 'Aqueducts', 'Furnaces'],
        sort: 'Authors ↓',
      },
      {
        name: 'Status puts read last',
        steps: [sortBy('read', 'asc')],
        shown: ['Aqueducts', 'Furnaces', 'Engines', 'Bridges', 'Docks', 'Canals'],
      },
      {
        name: 'a header press sorts ascending, a second descending',
        steps: [() => page.click('[data-sort="title"]'), () => page.click('[data-sort="title"]')],
        shown: ['Furnaces', 'Engines', 'Docks', 'Canals', 'Bridges', 'Aqueducts'],
        sort: 'Title ↓',
      },
      {
        name: 'Recently Added puts the newest first',
        steps: [view('nav-recent')],
        shown: ['Furnaces', 'Aqueducts', 'Docks', 'Canals', 'Bridges', 'Engines'],
        sort: 'Newest added',
      },
      {
        name: 'Recently Added ignores a direction chosen earlier',
        storage: { 'cite.sort': '{"field":"library","direction":"desc"}' },
        steps: [view('nav-recent')],
        shown: ['Furnaces', 'Aqueducts', 'Docks', 'Canals', 'Bridges', 'Engines'],
        sort: 'Newest added',
      },
      {
        name: 'Title in Recently Added sorts by title',
        steps: [view('nav-recent'), sortBy('title', 'desc')],
        shown: ['Furnaces', 'Engines', 'Docks', 'Canals', 'Bridges', 'Aqueducts'],
      },
      {
        name: 'a stored sort by an unknown field is ignored',
        storage: { 'cite.sort': '{"field":"rating","direction":"asc"}' },
        steps: [],
        shown: libraryOrder,
        sort: 'Library order',
      },
      {
        name: 'a stored sort that is not JSON is ignored',
        storage: { 'cite.sort': 'year up' },
        steps: [],
        shown: libraryOrder,
        sort: 'Library order',
      },
      {
        name: 'a stored sort is used',
        storage: { 'cite.sort': '{"field":"year","direction":"desc"}' },
        steps: [],
        shown: ['Engines', 'Docks', 'Furnaces', 'Bridges', 'Canals', 'Aqueducts'],
        sort: 'Year ↓',
      },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        await page.evaluate((storage) => {
          localStorage.clear();
          for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
        }, c.storage || {});
        await page.reload();
        await under.loaded();
        for (const step of c.steps) await step();
        await page.waitForFunction(() => !document.querySelector('dialog[open]'));
        // A view change refreshes: wait for the answers to be drawn.
        await page.waitForFunction(
          (n) => document.querySelectorAll('#works tr.work').length === n,
          c.shown.length,
        );
        assert.deepEqual(await titles(page), c.shown);
        assert.equal(await page.textContent('#tab-count'), String(c.shown.length));
        if (c.sort) assert.equal(await page.textContent('#sort-label'), c.sort);
        if (c.view) assert.equal(await page.textContent('#view-name'), c.view);
        if (c.empty) assert.equal(await page.textContent('#empty'), c.empty);
      });
    }
    assert.deepEqual(await under.problems(), []);
  });
});

test('library values are drawn as text and colours only from the palette', async () => {
  await withPage({}, async (under) => {
    const hostile = '<img src=x onerror="window.__pwned=1">';
    await makeWorks(under.backend, [
      { type: 'book', title: hostile, author: author('<b>Bold</b>', 'X') },
    ]);
    for (const name of ['Hex', 'Capital', 'Lower', 'None']) {
      await under.backend.must('create_collection', { name, kind: 'collection', color: null });
    }
    // The backend keeps colours to the palette's names; a library from
    // elsewhere may still hold any text.
    const colours = { Hex: '#ff0000', Capital: 'Blue', Lower: 'blue', None: null };
    under.overrides.set('list_collections', async (args, real) => {
      const reply = await real();
      if (reply.ok) reply.value = reply.value.map((row) => ({ ...row, color: colours[row.name] }));
      return reply;
    });
    await under.goto();
    await under.loaded();
    const page = under.page;
    assert.equal(await page.textContent('#works td.col-title'), hostile);
    await page.click('#works tr.work');
    await page.waitForSelector('#detail h2');
    assert.equal(await page.textContent('#detail h2'), hostile);
    assert.equal(await page.$$eval('#works img, #detail img', (found) => found.length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    const dots = await page.$$eval('#collections .collection', (buttons) =>
      Object.fromEntries(
        buttons.map((b) => [
          b.querySelector('.nav-label').textContent,
          b.querySelector('.collection-dot').style.getPropertyValue('--collection-colour'),
        ]),
      ),
    );
    assert.deepEqual(dots, {
      Hex: '',
      Capital: '',
      None: '',
      Lower: 'var(--vo-collection-blue, var(--vo-cite-neutral))',
    });
  });
});

test('selection and keyboard', async (t) => {
  await withPage({ viewport: { width: 1600, height: 900 } }, async (under) => {
    const names = Array.from({ length: 10 }, (_, i) => 'Work ' + String(i + 1).padStart(2, '0'));
    const rows = await makeWorks(
      under.backend,
      names.map((title) => ({ type: 'book', title })),
    );
    await under.goto();
    await under.loaded();
    const page = under.page;
    const row = (title) => page.locator('#works tr.work', { hasText: title });
    const focused = () =>
      page.evaluate(
        () => document.activeElement.closest('tr.work')?.querySelector('.col-title').textContent,
      );

    await t.test('a click shows the reference through work_detail', async () => {
      await row('Work 03').click();
      await page.waitForSelector('#detail h2:text-is("Work 03")');
      assert.deepEqual(under.callsOf('work_detail').at(-1).args, { id: rows['Work 03'].id });
      assert.equal(await focused(), 'Work 03');
      assert.equal(await page.textContent('#selection-count'), '1 item selected');
    });

    await t.test(
      'two checked rows leave the detail empty; unchecking one shows the other',
      async () => {
        await row('Work 01').click();
        await row('Work 02').locator('.row-check').check();
        assert.equal(
          await page.textContent('#detail'),
          '2 references selected. Use Selection actions to change them together.',
        );
        assert.equal(await page.textContent('#selection-count'), '2 items selected');
        assert.equal(
          await page.evaluate(() => document.activeElement.getAttribute('aria-label')),
          'Select Work 02',
        );
        assert.equal(
          await page.evaluate(() => document.getElementById('select-all').indeterminate),
          true,
        );
        await row('Work 01').locator('.row-check').uncheck();
        await page.waitForSelector('#detail h2:text-is("Work 02")');
      },
    );

    await t.test('list rows move with the arrows, Home and End', async () => {
      await row('Work 05').click();
      for (const [key, expected] of [
        ['ArrowDown', 'Work 06'],
        ['ArrowUp', 'Work 05'],
        ['End', 'Work 10'],
        ['ArrowDown', 'Work 10'],
        ['Home', 'Work 01'],
        ['ArrowUp', 'Work 01'],
      ]) {
        await page.keyboard.press(key);
        assert.equal(await focused(), expected, key);
      }
      await page.waitForSelector('#detail h2:text-is("Work 01")');
    });

    await t.test('grid cards move by one card and by one line', async () => {
      await page.click('#layout-grid');
      // The pane widths that give four cards a line at this window size.
      await page.evaluate(() => {
        document.documentElement.style.setProperty('--pane-rail', '200px');
        document.documentElement.style.setProperty('--pane-detail', '400px');
      });
      const perLine = await page.$$eval(
        '#works tr.work',
        (cards) =>
          cards.filter(
            (card) =>
              Math.abs(card.getBoundingClientRect().top - cards[0].getBoundingClientRect().top) <=
              1,
          ).length,
      );
      assert.equal(perLine, 4, 'four cards a line');
      assert.equal(await page.getAttribute('.works-table', 'role'), 'grid');
      await row('Work 02').click();
      for (const [key, expected] of [
        ['ArrowDown', 'Work 06'],
        ['ArrowRight', 'Work 07'],
        ['ArrowUp', 'Work 03'],
        ['ArrowLeft', 'Work 02'],
        ['ArrowDown', 'Work 06'],
        ['ArrowDown', 'Work 10'],
      ]) {
        await page.keyboard.press(key);
        assert.equal(await focused(), expected, key);
      }
      await row('Work 09').click();
      await page.keyboard.press('ArrowDown');
      assert.equal(await focused(), 'Work 10', 'from the last line to the last card');
      assert.equal(await page.evaluate(() => localStorage.getItem('cite.view')), 'grid');
      await page.click('#layout-list');
      assert.equal(await page.getAttribute('.works-table', 'role'), null);
    });

    await t.test('Ctrl+K focuses the search and selects its text', async () => {
      await page.fill('#filter', 'Work');
      await row('Work 04').click();
      await page.keyboard.press('Control+K');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'filter');
      assert.equal(
        await page.evaluate(
          () => document.activeElement.selectionEnd - document.activeElement.selectionStart,
        ),
        4,
      );
    });

    await t.test('a search keeps only the chosen references still shown', async () => {
      await page.fill('#filter', '');
      await page.click('#select-all');
      assert.equal(await page.textContent('#selection-count'), '10 items selected');
      await page.fill('#filter', 'Work 07');
      await page.waitForSelector('#detail h2:text-is("Work 07")');
      assert.equal(await page.textContent('#selection-count'), '1 item selected');
    });
    assert.deepEqual(await under.problems(), []);
  });
});

test('answers that come too late are dropped', async (t) => {
  await withPage({}, async (under) => {
    const rows = await makeWorks(under.backend, [
      { type: 'book', title: 'Alpha' },
      { type: 'book', title: 'Beta' },
    ]);
    await under.goto();
    await under.loaded();
    const page = under.page;

    await t.test('a slow detail for a reference no longer chosen', async () => {
      const held = gate();
      under.overrides.set('work_detail', async (args, real) => {
        if (args.id === rows.Alpha.id) await held.opened;
        return real();
      });
      await page.click('#works tr.work:has-text("Alpha")');
      await page.click('#works tr.work:has-text("Beta")');
      await page.waitForSelector('#detail h2:text-is("Beta")');
      held.release();
      await under.answered('work_detail', under.callsOf('work_detail').length);
      assert.equal(await page.textContent('#detail h2'), 'Beta');
      under.overrides.delete('work_detail');
    });

    await t.test('a refresh overtaken by a later one', async () => {
      const held = gate();
      let first = true;
      under.overrides.set('list_works', async (args, real) => {
        const reply = await real();
        if (!first) return reply;
        first = false;
        await held.opened;
        // What the library held before: the later answer must win.
        return {
          ok: true,
          value: [...reply.value, { ...reply.value[0], id: 'ghost', title: 'Ghost' }],
        };
      });
      await page.click('#nav-favourites');
      await page.click('#all-items');
      await page.waitForFunction(() => document.querySelectorAll('#works tr.work').length === 2);
      held.release();
      await under.answered('list_works', under.callsOf('list_works').length);
      assert.deepEqual(await titles(page), ['Alpha', 'Beta']);
      assert.equal(await page.textContent('#all-count'), '2');
    });
  });
});

test('the detail pane: fields, links, files and the person check', async (t) => {
  await withPage({}, async (under) => {
    const rows = await makeWorks(under.backend, [
      {
        type: 'article-journal',
        title: 'On the Measurement of Stellar Parallax',
        author: [
          { family: 'Lovelace', given: 'Ada' },
          { family: 'Babbage', given: 'Charles' },
        ],
        'container-title': 'Journal of Engines',
        issued: issued(2021),
        volume: '12',
        issue: '3',
        page: '45-67',
        DOI: 'https://dx.doi.org/10.1/x',
        URL: 'ftp://files.example.org/paper.pdf',
        abstract: 'A short abstract.',
      },
      {
        type: 'webpage',
        title: 'A page on the web',
        URL: 'https://example.org/a',
      },
    ]);
    // No attachment command in this build yet: the files are the test's.
    const parallax = rows['On the Measurement of Stellar Parallax'].id;
    const files = [
      {
        id: 'f1',
        name: 'parallax.pdf',
        media_type: 'application/pdf',
        available: true,
        size: 1536,
      },
      {
        id: 'f2',
        name: 'data.tar.gz',
        media_type: 'application/gzip',
        available: false,
        size: 10485760,
      },
      { id: 'f3', name: 'notes', media_type: 'text/plain', available: true, size: 1023 },
      { id: 'f4', name: '', media_type: 'text/plain', available: true },
    ];
    under.overrides.set('list_works', async (args, real) => {
      const reply = await real();
      if (reply.ok)
        reply.value = reply.value.map((row) =>
          row.id === parallax ? { ...row, attachments: 4, has_pdf: true } : row,
        );
      return reply;
    });
    under.overrides.set('list_attachments', async (args) =>
      args.id === parallax ? { ok: true, value: files } : { ok: true, value: [] },
    );
    await under.goto();
    await under.loaded();
    const page = under.page;
    await page.click('#works tr.work:has-text("Stellar")');
    await page.waitForSelector('#attachment-list .attachment');

    await t.test('what the detail shows', async () => {
      assert.equal(await page.textContent('#detail-kind'), 'Journal Article');
      assert.equal(await page.textContent('.detail-container'), 'Journal of Engines');
      assert.equal(await page.textContent('.detail-publication'), '2021, 12(3), 45-67');
      assert.equal(await page.textContent('#abstract-text'), 'A short abstract.');
      assert.equal(await page.textContent('#attachment-count'), '4');
      assert.equal(await page.getAttribute('#detail-pdf', 'title'), 'Open parallax.pdf');
      assert.equal(await page.isEnabled('#detail-pdf'), true);
    });

    await t.test('file sizes and types', async () => {
      const lines = await page.$$eval('#attachment-list .file-line', (found) =>
        found.map((line) => line.textContent),
      );
      assert.deepEqual(lines, [
        'PDF · 1.5 KB',
        'GZ · 10 MB · Not on this device yet',
        'File · 1023 B',
        'File · 0 B',
      ]);
      assert.equal(
        await page.textContent('#attachment-list .attachment:nth-child(4) .file-name'),
        '(unnamed file)',
      );
      assert.equal(
        await page.locator('#attachment-list .attachment:nth-child(2) .file-open').count(),
        0,
      );
    });

    await t.test(
      'a DOI behind the resolver links to the bare DOI; an ftp URL shows no link',
      async () => {
        const links = await page.$$eval('#detail a', (found) =>
          found.map((a) => [a.textContent, a.getAttribute('href')]),
        );
        assert.deepEqual(links, [['DOI: https://doi.org/10.1/x', 'https://doi.org/10.1/x']]);
      },
    );

    await t.test('a link click opens through the program and the page stays', async () => {
      await page.click('#detail a');
      // The opener runs on its own; its record comes when it has run.
      await eventually(() => under.backend.opened().length > 0);
      assert.equal(page.url(), 'https://app.test/');
      assert.deepEqual(
        under.callsOf('open_in_browser').map((call) => call.args),
        [{ url: 'https://doi.org/10.1/x' }],
      );
      assert.deepEqual(under.backend.opened(), ['https://doi.org/10.1/x']);
    });

    await t.test('the metadata lists every field', async () => {
      await page.click('#tab-metadata');
      const terms = await page.$$eval('#metadata dt', (found) => found.map((dt) => dt.textContent));
      for (const name of ['title', 'DOI', 'URL', 'volume', 'issue', 'page', 'issued'])
        assert.ok(terms.includes(name), name);
      await page.keyboard.press('ArrowRight');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-notes');
      await page.click('#tab-abstract');
    });

    await t.test('screenshots for the person check', async () => {
      await page.screenshot({ path: join(SHOTS, 'library-1280x800.png') });
      await page.setViewportSize({ width: 960, height: 700 });
      await page.waitForFunction(() => document.documentElement.clientWidth === 960);
      await page.screenshot({ path: join(SHOTS, 'library-960x700.png') });
      await page.click('#layout-grid');
      await page.screenshot({ path: join(SHOTS, 'library-grid-960x700.png') });
    });
    assert.deepEqual(await under.problems(), []);
  });
});

test('switching the layout keeps the chosen row where it was on screen', async () => {
  await withPage({ viewport: { width: 1280, height: 800 } }, async (under) => {
    const names = Array.from({ length: 60 }, (_, i) => 'Work ' + String(i + 1).padStart(2, '0'));
    await makeWorks(
      under.backend,
      names.map((title) => ({ type: 'book', title })),
    );
    await under.goto();
    await under.loaded();
    const page = under.page;
    await page.locator('#works tr.work', { hasText: 'Work 30' }).scrollIntoViewIfNeeded();
    await page.locator('#works tr.work', { hasText: 'Work 30' }).click();
    await page.evaluate(() => {
      document.querySelector('.table-scroll').scrollTop -= 120;
    });
    // Below the header's visible lower edge, as a person sees it.
    const offset = () =>
      page.evaluate(() => {
        const row = document.querySelector('#works tr.work.is-active');
        const header = Math.max(
          document.querySelector('.table-scroll').getBoundingClientRect().top,
          document.querySelector('.works-table thead th').getBoundingClientRect().bottom,
        );
        return row.getBoundingClientRect().top - header;
      });
    const before = await offset();
    assert.ok(before > 0, 'the chosen row is below the header');
    await page.click('#layout-grid');
    assert.ok(
      Math.abs((await offset()) - before) <= 2,
      `grid: ${await offset()} against ${before}`,
    );
    await page.click('#layout-list');
    assert.ok(
      Math.abs((await offset()) - before) <= 2,
      `list: ${await offset()} against ${before}`,
    );
  });
});
