'use strict';
// Loaded after main.js: checks the library page in the real window and reports
// through the two test commands.
(() => {
  const invoke = window.__VESK__.core.invoke;
  const failures = [];
  const check = (name, ok, detail) => {
    if (!ok) failures.push(name + (detail ? ': ' + detail : ''));
    return invoke('report', {
      line: (ok ? 'ok ' : 'FAIL ') + name + (ok || !detail ? '' : ': ' + detail),
    });
  };
  const until = async (test, ms) => {
    for (let waited = 0; waited < ms; waited += 50) {
      if (test()) return true;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return test();
  };
  const $ = (id) => document.getElementById(id);

  async function run() {
    const params = new URLSearchParams(location.search);
    const expected = Number(params.get('works') || '2');
    const restart = params.get('restart') === '1';
    const listed = await until(
      () => $('works').querySelectorAll('tr.work').length === expected,
      20000,
    );
    if (restart && !(await invoke('page_was_killed'))) {
      // The page's process dies as a crash would end it; the window must
      // bring this page back, which runs these checks again.
      await invoke('kill_page_process');
      return;
    }
    await check(
      'the fixture works are listed',
      listed,
      String($('works').querySelectorAll('tr.work').length),
    );
    if (restart) {
      const notice = "The window's page stopped unexpectedly and was loaded again.";
      await check(
        'the page loaded again says why',
        await until(() => $('status').textContent === notice, 10000),
        $('status').textContent,
      );
    }
    await check(
      'the count reads the fixture count',
      $('all-count').textContent === String(expected),
      $('all-count').textContent,
    );
    const first = $('works').querySelector('tr.work');
    const title = first ? first.querySelector('.col-title').textContent : '';
    if (first) first.click();
    const shown = await until(() => $('detail').querySelector('h2')?.textContent === title, 10000);
    await check('a click shows the detail', shown, $('detail').textContent);
    const title2 = await invoke('plugin:window|title', {}).catch((e) => 'failed: ' + e);
    await check(
      'the window is titled after the library',
      title2 === 'Zavo — ' + $('library-name').textContent,
      title2,
    );
    let stored = '';
    try {
      localStorage.setItem('page-check', 'kept');
      stored = localStorage.getItem('page-check');
    } catch (error) {
      stored = String(error);
    }
    await check('localStorage works on our scheme', stored === 'kept', stored);
    await check(
      'navigator.clipboard exists on our scheme',
      !!navigator.clipboard &&
        typeof navigator.clipboard.write === 'function' &&
        typeof ClipboardItem === 'function',
      String(navigator.clipboard),
    );
    // A file the build lacks is answered with the page; a shell module not
    // built yet is such a file, and the page does without it.
    const broken = [];
    for (const url of window.__pageCheckResources) {
      const type = await fetch(url).then(
        (r) => r.headers.get('Content-Type') || '',
        () => '',
      );
      if (!type.startsWith('text/html')) broken.push('resource: ' + url);
    }
    const problems = window.__pageCheckProblems.concat(broken);
    await check('no error or policy violation', problems.length === 0, problems.join(' | '));
    await invoke('done', { ok: failures.length === 0 });
  }

  run().catch((error) => invoke('done', { ok: false, error: String(error) }));
})();
