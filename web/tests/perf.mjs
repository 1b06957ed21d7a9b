// How the page copes with 10,000 works: node web/tests/perf.mjs (VESK_CITE_CMD
// as for run.mjs). Prints figures; it checks nothing about speed.
import { PageUnderTest, shutdown } from './harness.mjs';

const COUNT = Number(process.env.VESK_PAGE_WORKS || 10000);
const under = await PageUnderTest.open({ viewport: { width: 1280, height: 800 } });
try {
  await under.backend.must('open_default_library');
  const made = [];
  for (let i = 0; i < COUNT; i += 1) {
    made.push(
      under.backend.call('create_work', {
        fields: {
          type: i % 3 ? 'article-journal' : 'book',
          title: 'Work number ' + i + ' on ' + ['rivers', 'engines', 'bridges', 'stars'][i % 4],
          author: [{ family: 'Author' + (i % 97), given: 'A.' }],
          issued: { 'date-parts': [[1950 + (i % 70)]] },
        },
      }),
    );
  }
  const replies = await Promise.all(made);
  if (replies.some((reply) => !reply.ok)) throw new Error('a work was not made');

  const started = Date.now();
  await under.goto();
  await under.page.waitForFunction(
    () => document.querySelectorAll('#works tr.work').length > 0,
    null,
    { timeout: 120000 },
  );
  console.log(
    `first rows on screen (navigation to the first part drawn): ${Date.now() - started} ms`,
  );
  await under.page.waitForFunction(
    (n) => document.getElementById('tab-count').textContent === String(n),
    COUNT,
    { timeout: 120000 },
  );
  const firstList = Date.now() - started;
  console.log(
    `whole list (navigation to all ${COUNT} rows counted, those on screen drawn): ${firstList} ms`,
  );
  let t = Date.now();
  await under.backend.must('list_works');
  console.log(`list_works alone, in the harness: ${Date.now() - t} ms`);
  t = Date.now();
  await under.page.evaluate(() => window.__VESK__.core.invoke('list_works'));
  console.log(`list_works through the page's bridge: ${Date.now() - t} ms`);

  // A view change: the rows drawn at once, then again from the three lists.
  const before = under.callsOf('list_trash').length;
  const refreshStart = await under.page.evaluate(() => {
    const t = performance.now();
    document.getElementById('all-items').click();
    return t;
  });
  await under.page.waitForFunction(
    ([n]) => window.__veskHarnessAnswered.filter((a) => a === 'list_trash').length >= n,
    [before + 1],
    { timeout: 120000 },
  );
  const refresh = await under.page.evaluate(
    (t) => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now() - t))),
    refreshStart,
  );

  const keystrokes = await under.page.evaluate(() => {
    const box = document.getElementById('filter');
    const times = [];
    for (const text of ['s', 'st', 'sta', 'star', 'sta', 'st', 's', '']) {
      const t = performance.now();
      box.value = text;
      box.dispatchEvent(new Event('input', { bubbles: true }));
      void document.body.offsetHeight;
      times.push([
        text,
        document.querySelectorAll('#works tr.work').length,
        Math.round(performance.now() - t),
      ]);
    }
    return times;
  });
  console.log(`works: ${COUNT}`);
  console.log(`view change with refresh: ${Math.round(refresh)} ms`);
  for (const [text, rows, ms] of keystrokes)
    console.log(`search "${text}": ${rows} rows, ${ms} ms`);
} finally {
  await under.close();
  await shutdown();
}
