// The page under test: real headless Chromium on the embedded assets with the
// real policy, its commands answered by vesk-cite-cmd --json on a fresh library.
import { spawn } from 'node:child_process';
import {
  mkdtempSync,
  mkdirSync,
  writeFileSync,
  readFileSync,
  existsSync,
  rmSync,
  chmodSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const ORIGIN = 'https://app.test';
const COMMAND = process.env.VESK_CITE_CMD;
const CHROMIUM = process.env.VESK_CHROMIUM || '/usr/bin/chromium';
export const SHOTS = process.env.VESK_PAGE_SHOTS || tmpdir();

// One vesk-cite-cmd --json with its own data, settings and home folders.
export class Backend {
  constructor() {
    if (!COMMAND) throw new Error('VESK_CITE_CMD must name the vesk-cite-cmd program');
    this.root = mkdtempSync(join(tmpdir(), 'vesk-page-'));
    const dir = (name) => {
      const path = join(this.root, name);
      mkdirSync(path, { recursive: true });
      return path;
    };
    const bin = dir('bin');
    this.openedFile = join(this.root, 'opened.txt');
    // What the program opens goes through xdg-open by argv: the fake one records it.
    writeFileSync(join(bin, 'xdg-open'), '#!/bin/sh\nprintf "%s\\n" "$@" >> "$VESK_OPENED"\n');
    chmodSync(join(bin, 'xdg-open'), 0o755);
    const env = {
      ...process.env,
      PATH: bin + ':' + process.env.PATH,
      VESK_OPENED: this.openedFile,
      VESKCITE_DATA: dir('data'),
      VESKCITE_STORE: dir('store'),
      HOME: dir('home'),
      XDG_CONFIG_HOME: dir('config'),
      XDG_DATA_HOME: dir('share'),
      XDG_STATE_HOME: dir('state'),
    };
    this.child = spawn(COMMAND, ['--json'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
    this.next = 1;
    this.waiting = new Map();
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    createInterface({ input: this.child.stdout }).on('line', (line) => this.answer(line));
  }

  answer(line) {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    const pending = this.waiting.get(message.id);
    if (!pending) return;
    this.waiting.delete(message.id);
    pending(message);
  }

  send(message) {
    const id = this.next++;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.child.stdin.write(JSON.stringify({ ...message, id }) + '\n');
    });
  }

  // The reply record {ok, value} or {ok:false, error}, as the bridge would give it.
  call(cmd, args = {}) {
    return this.send({ cmd, args });
  }

  // The value, or a thrown error: for fixtures, which must succeed.
  async must(cmd, args = {}) {
    const reply = await this.call(cmd, args);
    if (!reply.ok) throw new Error(cmd + ': ' + reply.error);
    return reply.value;
  }

  // Fixes the program's clock for the calls that follow; the control has no answer.
  setNow(ms) {
    this.child.stdin.write(JSON.stringify({ control: 'now', ms }) + '\n');
  }

  asset(path) {
    return this.send({ control: 'asset', path });
  }

  opened() {
    return existsSync(this.openedFile)
      ? readFileSync(this.openedFile, 'utf8').split('\n').filter(Boolean)
      : [];
  }

  async close() {
    this.child.stdin.end();
    await this.exited;
    rmSync(this.root, { recursive: true, force: true });
  }
}

let browser = null;
export async function launch() {
  browser ??= await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox'],
  });
  return browser;
}
export async function shutdown() {
  if (browser) await browser.close();
  browser = null;
}

// The global the program's bridge defines, forwarding to the harness binding.
function installBridge() {
  // The names of the answers handed to the page, so a test can wait for one.
  const answered = [];
  Object.defineProperty(window, '__veskHarnessAnswered', { value: answered });
  const call = (name, args) =>
    window.__veskHarnessInvoke(String(name), args === undefined ? {} : args).then((text) => {
      const reply = JSON.parse(text);
      answered.push(String(name));
      if (!reply.ok) throw reply.error;
      return reply.value;
    });
  const currentWindow = Object.freeze({
    setTitle: (title) => window.__veskHarnessTitle(String(title)),
  });
  Object.defineProperty(window, '__VESK__', {
    value: {
      core: Object.freeze({ invoke: call }),
      window: Object.freeze({ getCurrentWindow: () => currentWindow }),
    },
    enumerable: false,
  });
}

function watchPolicy() {
  window.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (event) =>
    window.__cspViolations.push(event.violatedDirective + ' ' + event.blockedURI),
  );
}

// A page on a fresh backend. `overrides` maps a command to
// async (args, real) => reply, for answers the test shapes or delays.
export class PageUnderTest {
  static async open({ shim = true, viewport = { width: 1280, height: 800 }, clock = false } = {}) {
    const self = new PageUnderTest();
    self.backend = new Backend();
    self.overrides = new Map();
    self.calls = [];
    self.titles = [];
    self.errors = [];
    self.missing = new Set();
    self.shim = shim;
    self.context = await (await launch()).newContext({ viewport });
    await self.context.route(ORIGIN + '/**', (route) => self.serve(route));
    if (shim) {
      // The reply crosses as JSON text: a large list crosses far faster so.
      await self.context.exposeBinding('__veskHarnessInvoke', async (source, name, args) =>
        JSON.stringify(await self.invoke(name, args)),
      );
      await self.context.exposeBinding('__veskHarnessTitle', (source, title) => {
        self.titles.push(title);
      });
      await self.context.addInitScript(installBridge);
    }
    await self.context.addInitScript(watchPolicy);
    self.page = await self.context.newPage();
    self.page.on('console', (message) => {
      if (message.type() === 'error') self.errors.push(message.text());
    });
    self.page.on('pageerror', (error) => self.errors.push('page error: ' + error.message));
    if (clock) await self.page.clock.install();
    return self;
  }

  async serve(route) {
    const path = new URL(route.request().url()).pathname;
    const reply = await this.backend.asset(path);
    if (!reply.ok) return route.fulfill({ status: 500, body: reply.error });
    const { key, content_type: type, body, content_security_policy: policy } = reply.value;
    // The program stands the page in for a file it lacks; a shell module
    // not built yet is such a file, and the page must do without it.
    if (key === '/index.html' && path !== '/' && path !== '/index.html')
      this.missing.add(ORIGIN + path);
    const headers = { 'Content-Type': type, 'X-Content-Type-Options': 'nosniff' };
    if (policy) headers['Content-Security-Policy'] = policy;
    return route.fulfill({ status: 200, headers, body: Buffer.from(body, 'base64') });
  }

  async invoke(name, args) {
    this.calls.push({ name, args });
    const real = () => this.backend.call(name, args);
    const override = this.overrides.get(name);
    return override ? override(args, real) : real();
  }

  async goto() {
    await this.page.goto(ORIGIN + '/');
  }

  // Settles once the start-up's refresh has drawn the lists.
  async loaded() {
    await this.page.waitForFunction(() =>
      ['list_works', 'list_collections', 'list_trash'].every((name) =>
        window.__veskHarnessAnswered.includes(name),
      ),
    );
  }

  // Console errors and policy violations, less those of shell modules not yet built.
  async problems() {
    const violations = await this.page.evaluate(() => window.__cspViolations);
    const missing = [...this.missing];
    const errors = this.errors.filter((line) => !missing.some((url) => line.includes(url)));
    return [...errors, ...violations.map((v) => 'policy: ' + v)];
  }

  // Resolves once the page has been handed `count` answers of `name`, and
  // whatever the page does on them has run.
  async answered(name, count) {
    await this.page.waitForFunction(
      ([n, c]) => window.__veskHarnessAnswered.filter((a) => a === n).length >= c,
      [name, count],
    );
  }

  callsOf(name) {
    return this.calls.filter((call) => call.name === name);
  }

  async close() {
    await this.context.close();
    await this.backend.close();
  }
}

// A promise and the function that settles it, for an answer held back.
export function gate() {
  let release;
  const opened = new Promise((resolve) => {
    release = resolve;
  });
  return { opened, release };
}

// Queues the answers of the next file dialogs the program shows: a path, or
// null for a person cancelling it.
export function scriptDialogs(backend, answers) {
  const scripted = answers.map((answer) => (answer === null ? 'cancel' : answer));
  backend.child.stdin.write(JSON.stringify({ control: 'dialog', answers: scripted }) + '\n');
}
