'use strict';
// Loads shell modules into a jsdom window with a stub of the framework's
// invoke function, so a test drives a module exactly as the window does.
const fs = require('node:fs');
const path = require('node:path');
const { webcrypto } = require('node:crypto');
const { TextEncoder } = require('node:util');
const { JSDOM } = require('jsdom');

const WEB = path.resolve(__dirname, '..', '..');

// A stub backend: `handlers` maps a command to a value or a function of the
// arguments; a command without one rejects as the real dispatcher would.
function stubBackend(handlers) {
  const calls = [];
  const invoke = (cmd, args) => {
    calls.push({ cmd, args });
    if (!Object.prototype.hasOwnProperty.call(handlers, cmd)) {
      return Promise.reject(cmd + ' is not available in this build');
    }
    const handler = handlers[cmd];
    try {
      return Promise.resolve(typeof handler === 'function' ? handler(args) : handler);
    } catch (error) {
      return Promise.reject(error);
    }
  };
  const named = (cmd) => calls.filter((call) => call.cmd === cmd);
  return { invoke, calls, named };
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

// Lets every pending promise and queued task run (jsdom queues its events as
// zero-delay timers); nothing waits on the clock.
async function settle(rounds = 10) {
  for (let i = 0; i < rounds; i++) {
    await new Promise((done) => setImmediate(done));
    await new Promise((done) => setTimeout(done, 0));
  }
}

// `scripts` are paths under web/; `backend` is a stubBackend or null for a page
// outside the application; `window` (optional) is the framework's window object.
function loadPage({
  html = '<!doctype html><html><body></body></html>',
  scripts = [],
  backend = null,
  currentWindow = null,
  before = null,
} = {}) {
  const dom = new JSDOM(html, {
    url: 'https://app.test/',
    pretendToBeVisual: true,
    runScripts: 'outside-only',
  });
  const { window } = dom;
  // What the engine has and jsdom lacks.
  Object.defineProperty(window, 'crypto', { value: webcrypto, configurable: true });
  window.TextEncoder = TextEncoder;
  if (backend) {
    window.__VESK__ = {
      core: { invoke: backend.invoke },
      window: { getCurrentWindow: () => currentWindow },
    };
  }
  if (before) before(window);
  for (const script of scripts) {
    window.eval(fs.readFileSync(path.join(WEB, script), 'utf8') + '\n//# sourceURL=' + script);
  }
  return window;
}

// A value made in the page's realm, as plain data of this one.
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

module.exports = { WEB, stubBackend, deferred, settle, loadPage, plain };
