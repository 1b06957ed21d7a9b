// The library page's tests: node web/tests/run.mjs (VESK_CITE_CMD names the
// command harness; VESK_PAGE_SHOTS the folder for the screenshots).
import { after } from 'node:test';
import { shutdown } from './harness.mjs';

after(shutdown);
await import('./library_page.test.mjs');
await import('./long_list.test.mjs');
await import('./actions.test.mjs');
await import('./citations.test.mjs');
await import('./menus.test.mjs');
await import('./filing.test.mjs');
await import('./files.test.mjs');
await import('./sync.test.mjs');
