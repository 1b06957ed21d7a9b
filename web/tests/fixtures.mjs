// Fixtures shared by the page's tests: works made through the real commands
// and a page on a fresh backend.
import { PageUnderTest } from './harness.mjs';

export const author = (family, given) => [{ family, given }];
export const issued = (year) => ({ 'date-parts': [[year]] });

// Works made through create_work, with the clock fixed per work so that
// "added" orders them as made. Answers the rows by title.
export async function makeWorks(backend, works) {
  const rows = {};
  let now = Date.UTC(2024, 0, 1);
  for (const fields of works) {
    backend.setNow((now += 60000));
    const row = await backend.must('create_work', { fields });
    rows[fields.title] = row;
  }
  return rows;
}

// Waits for a condition of the world outside the page, for at most 10 s.
export async function eventually(check) {
  for (let waited = 0; !(await check()); waited += 20) {
    if (waited > 10000) throw new Error('gave up waiting');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

export async function titles(page) {
  return page.$$eval('#works tr.work td.col-title', (cells) =>
    cells.map((cell) => cell.textContent),
  );
}

export async function withPage(options, body) {
  const under = await PageUnderTest.open(options);
  try {
    // Fixtures are written into the library the page will open.
    await under.backend.must('open_default_library');
    await body(under);
  } finally {
    await under.close();
  }
}

// Stops the page's installed clock `margin` ms from now. On a loaded machine the
// moment may have passed before the clock hears of it; then a later one is tried.
export async function pauseSoon(page, margin = 50) {
  for (; ; margin *= 2) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + margin);
      return;
    } catch (error) {
      if (!String(error && error.message).includes('to the past') || margin > 10000) throw error;
    }
  }
}

// A signed-in sync report; sync_now needs the account service, so the page's
// tests stub it.
export const SYNC_AT = Date.UTC(2026, 0, 5, 9, 7);
export function syncReport(fields = {}) {
  return {
    ok: true,
    signed_in: true,
    at: SYNC_AT,
    sent: 0,
    received: 0,
    files_sent: 0,
    files_received: 0,
    merged: [],
    choices: [],
    ...fields,
  };
}

// The page with its clock stopped once the start-up's lists are drawn and its
// first sync has been answered; `reply` answers each sync_now. `margin` is
// pauseSoon's; with `untilSyncEnded` it also waits until the page shows that sync ended.
export async function openPaused(
  under,
  reply = () => syncReport(),
  { margin, untilSyncEnded = false } = {},
) {
  under.overrides.set('sync_now', async () => ({ ok: true, value: reply() }));
  await under.goto();
  await under.loaded();
  await pauseSoon(under.page, margin);
  await under.page.clock.runFor(1500);
  await under.answered('sync_now', 1);
  if (untilSyncEnded) await syncEnded(under.page);
}

// Waits until the sync button no longer shows a sync under way.
export async function syncEnded(page) {
  await page.waitForFunction(() => document.querySelector('#btn-sync').dataset.sync !== 'busy');
}

// Waits until the change in progress, if any, has been saved and drawn.
export async function settled(page) {
  await page.waitForFunction(() => !document.querySelector('#btn-import').disabled);
}

// Types a note into the editor without giving it the focus, so that no blur
// saves it: only what the page does next can.
export async function draftNote(page, note) {
  await page.$eval(
    '#note-editor',
    (editor, value) => {
      editor.value = value;
      editor.dispatchEvent(new Event('input', { bubbles: true }));
    },
    note,
  );
}
