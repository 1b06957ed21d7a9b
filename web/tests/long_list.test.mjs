// A list far longer than the screen: only the rows on screen are drawn, and
// the keyboard, the chosen set, the check boxes and the menus reach the rest.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { SHOTS } from './harness.mjs';
import { makeWorks, withPage, settled } from './fixtures.mjs';

const COUNT = 300;
const name = (i) => 'Work ' + String(i).padStart(3, '0');

test('a long list draws the rows on screen and reaches the others', async (t) => {
  await withPage({ viewport: { width: 1280, height: 800 } }, async (under) => {
    await makeWorks(
      under.backend,
      Array.from({ length: COUNT }, (_, i) => ({ type: 'book', title: name(i + 1) })),
    );
    await under.goto();
    await under.loaded();
    const page = under.page;
    await page.waitForFunction(
      (n) => document.getElementById('tab-count').textContent === String(n),
      COUNT,
    );
    const drawnCount = () => page.$$eval('#works tr.work', (rows) => rows.length);
    const focused = () =>
      page.evaluate(
        () => document.activeElement.closest('tr.work')?.querySelector('.col-title').textContent,
      );
    const row = (title) => page.locator('#works tr.work', { hasText: title });
    const selected = () => page.textContent('#selection-count');
    // The rows above those on screen are not drawn: a person scrolls up to them.
    const toTop = async () => {
      await page.evaluate(() => {
        document.querySelector('.table-scroll').scrollTop = 0;
      });
      await page.waitForSelector(`#works tr.work:has(td.col-title:text-is("${name(1)}"))`);
    };

    await t.test('only the rows on screen are drawn; the table tells the whole count', async () => {
      const drawn = await drawnCount();
      assert.ok(drawn > 10 && drawn < 150, `${drawn} rows drawn`);
      assert.equal(await page.getAttribute('.works-table', 'aria-rowcount'), String(COUNT + 1));
      assert.equal(await row(name(1)).getAttribute('aria-rowindex'), '2');
      await page.evaluate(() => {
        const box = document.querySelector('.table-scroll');
        box.scrollTop = box.scrollHeight;
      });
      await page.waitForSelector(`#works tr.work:has(td.col-title:text-is("${name(COUNT)}"))`);
      assert.equal(await row(name(COUNT)).getAttribute('aria-rowindex'), String(COUNT + 1));
      assert.equal(await page.$(`#works tr.work:has(td.col-title:text-is("${name(1)}"))`), null);
      assert.ok((await drawnCount()) < 150);
      await page.screenshot({ path: join(SHOTS, 'long-list-end-1280x800.png') });
      await page.evaluate(() => {
        document.querySelector('.table-scroll').scrollTop = 0;
      });
      await page.waitForSelector(`#works tr.work:has(td.col-title:text-is("${name(1)}"))`);
    });

    await t.test('End, Home, Page Down and Page Up move to rows not drawn', async () => {
      await row(name(1)).click();
      await page.keyboard.press('End');
      assert.equal(await focused(), name(COUNT));
      await page.waitForSelector(`#detail h2:text-is("${name(COUNT)}")`);
      await page.keyboard.press('Home');
      assert.equal(await focused(), name(1));
      await page.keyboard.press('PageDown');
      const down = await focused();
      const step = Number(down.slice(5)) - 1;
      assert.ok(step > 5 && step < 40, `Page Down moved ${step} rows`);
      await page.keyboard.press('PageDown');
      assert.equal(await focused(), name(1 + 2 * step));
      await page.keyboard.press('PageUp');
      assert.equal(await focused(), down);
      await page.keyboard.press('ArrowUp');
      assert.equal(await focused(), name(step));
      await page.waitForSelector(`#detail h2:text-is("${name(step)}")`);
    });

    await t.test(
      'a focused row scrolled far out of those drawn keeps the focus and the keys',
      async () => {
        const toEnd = async () => {
          await page.evaluate(() => {
            const box = document.querySelector('.table-scroll');
            box.scrollTop = box.scrollHeight;
          });
          await page.waitForSelector(`#works tr.work:has(td.col-title:text-is("${name(COUNT)}"))`);
        };
        const kept = () => page.$$eval('#works tr.work.is-offscreen', (rows) => rows.length);
        await toTop();
        await row(name(3)).click();
        await toEnd();
        assert.equal(await focused(), name(3));
        assert.equal(await kept(), 1);
        await page.keyboard.press('ArrowDown');
        assert.equal(await focused(), name(4));
        await page.waitForSelector(`#detail h2:text-is("${name(4)}")`);
        assert.equal(await kept(), 0);
        await toEnd();
        await page.keyboard.press('Shift+PageDown');
        const end = Number((await focused()).slice(5));
        assert.ok(end > 10 && end < 50, `Shift+Page Down reached ${end}`);
        assert.equal(await selected(), end - 3 + ' items selected');
        await toEnd();
        await page.keyboard.press('Home');
        assert.equal(await focused(), name(1));
        // A check box keeps the focus as its row does.
        await row(name(2)).locator('.row-check').focus();
        await toEnd();
        assert.equal(
          await page.evaluate(() => document.activeElement.classList.contains('row-check')),
          true,
        );
        assert.ok((await drawnCount()) < 150);
      },
    );

    await t.test(
      'Shift with the arrows and End chooses a range from the row chosen alone',
      async () => {
        await toTop();
        await row(name(3)).click();
        await page.keyboard.press('Shift+ArrowDown');
        await page.keyboard.press('Shift+ArrowDown');
        assert.equal(await focused(), name(5));
        assert.equal(await selected(), '3 items selected');
        assert.equal(
          await page.textContent('#detail'),
          '3 references selected. Use Selection actions to change them together.',
        );
        await page.keyboard.press('Shift+End');
        assert.equal(await focused(), name(COUNT));
        assert.equal(await selected(), COUNT - 2 + ' items selected');
        await page.keyboard.press('Shift+Home');
        assert.equal(await selected(), '3 items selected');
        assert.equal(await focused(), name(1));
      },
    );

    await t.test('Shift+click chooses a range; a plain click one row', async () => {
      await toTop();
      await row(name(2)).click();
      await row(name(6)).click({ modifiers: ['Shift'] });
      assert.equal(await selected(), '5 items selected');
      assert.deepEqual(
        await page.$$eval('#works tr.work.is-active .col-title', (c) =>
          c.map((x) => x.textContent),
        ),
        [2, 3, 4, 5, 6].map(name),
      );
      await row(name(4)).click();
      assert.equal(await selected(), '1 item selected');
    });

    await t.test(
      'Ctrl+A chooses every row, drawn or not; a row drawn later shows it chosen',
      async () => {
        await toTop();
        await row(name(4)).click();
        await page.keyboard.press('Control+A');
        assert.equal(await selected(), COUNT + ' items selected');
        assert.equal(await focused(), name(4));
        assert.equal(await page.isChecked('#select-all'), true);
        await page.keyboard.press('End');
        assert.equal(await selected(), '1 item selected');
        await page.keyboard.press('Control+A');
        await toTop();
        assert.equal(await row(name(1)).locator('.row-check').isChecked(), true);
        assert.equal(await row(name(1)).getAttribute('aria-selected'), 'true');
      },
    );

    await t.test('a check box kept while its row is scrolled away and back', async () => {
      await page.click('#select-all');
      assert.equal(await selected(), 'No item selected');
      await row(name(2)).locator('.row-check').check();
      await page.evaluate(() => {
        const box = document.querySelector('.table-scroll');
        box.scrollTop = box.scrollHeight;
      });
      await page.waitForSelector(`#works tr.work:has(td.col-title:text-is("${name(COUNT)}"))`);
      await row(name(COUNT)).locator('.row-check').check();
      assert.equal(await selected(), '2 items selected');
      assert.equal(
        await page.evaluate(() => document.getElementById('select-all').indeterminate),
        true,
      );
      await toTop();
      assert.equal(await row(name(2)).locator('.row-check').isChecked(), true);
    });

    await t.test('the menu of a chosen row counts the chosen rows not drawn', async () => {
      await toTop();
      await row(name(1)).click();
      await page.keyboard.press('Control+A');
      await page.click(`#works tr.work:has(td.col-title:text-is("${name(2)}")) td.col-title`, {
        button: 'right',
      });
      await page.waitForSelector('.context-menu[data-depth="0"]');
      const labels = await page.$$eval('.context-menu[data-depth="0"] .context-menu-label', (l) =>
        l.map((x) => x.textContent),
      );
      assert.ok(labels.includes('Move ' + COUNT + ' to Trash'), labels.join(' | '));
      await page.keyboard.press('Escape');
    });

    await t.test('a search draws the rows it keeps', async () => {
      await page.fill('#filter', 'Work 29');
      assert.equal(await page.textContent('#tab-count'), '10');
      assert.deepEqual(
        await page.$$eval('#works tr.work .col-title', (c) => c.map((x) => x.textContent)),
        Array.from({ length: 10 }, (_, i) => 'Work 29' + i),
      );
      await page.fill('#filter', '');
      await page.waitForSelector(`#works tr.work:has(td.col-title:text-is("${name(1)}"))`);
    });

    await t.test(
      'after a change the rows whose data did not change are kept, not drawn again',
      async () => {
        // Marked on the title's text: a row drawn again may be an element
        // reused, but its text is new.
        await page.evaluate(() => {
          for (const r of document.querySelectorAll('#works tr.work'))
            r.querySelector('.col-title').firstChild.mark = 'kept';
        });
        const reads = under.callsOf('list_works').length;
        await row(name(2)).locator('.star-button').click();
        await settled(page);
        assert.ok(under.callsOf('list_works').length > reads, 'the lists were read again');
        const marks = await page.$$eval('#works tr.work', (rows) =>
          Object.fromEntries(
            rows.map((r) => [
              r.querySelector('.col-title').textContent,
              r.querySelector('.col-title').firstChild.mark || '',
            ]),
          ),
        );
        assert.equal(marks[name(2)], '');
        assert.equal(
          await row(name(2)).locator('.star-button').getAttribute('aria-pressed'),
          'true',
        );
        assert.equal(marks[name(1)], 'kept');
        assert.equal(marks[name(3)], 'kept');
      },
    );

    await t.test('grid cards: End reaches the last card, Arrow Up a line above it', async () => {
      await page.click('#layout-grid');
      await toTop();
      await row(name(1)).click();
      await page.keyboard.press('End');
      assert.equal(await focused(), name(COUNT));
      const perLine = await page.evaluate(
        () =>
          getComputedStyle(document.getElementById('works')).gridTemplateColumns.split(' ').length,
      );
      await page.keyboard.press('ArrowUp');
      assert.equal(await focused(), name(COUNT - perLine));
      await page.screenshot({ path: join(SHOTS, 'long-list-grid-1280x800.png') });
      await page.click('#layout-list');
    });
    assert.deepEqual(await under.problems(), []);
  });
});
