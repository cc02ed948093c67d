// The framework's core script: once it ran, a page that replaces the globals
// its invoke function uses can neither read nor redirect the shell's calls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const CORE = readFileSync(new URL('../../framework/core/js/core.js', import.meta.url), 'utf8')
  .replace('@INVOKE_KEY@', 'schluessel')
  .replace('@IPC_BASE@', 'ipc://localhost/');

// A page realm with a fetch that answers every call with the given status
// and body, and records the address and headers it was given.
function page(status, body) {
  const seen = [];
  class Response {
    constructor(text, ok) { this._text = text; this._ok = ok; }
    get ok() { return this._ok; }
    text() { return Promise.resolve(this._text); }
  }
  const context = vm.createContext({});
  context.Response = Response;
  context.window = context;
  context.fetch = (url, init) => {
    seen.push({ url, init });
    return Promise.resolve(new Response(body, status < 300));
  };
  vm.runInContext(CORE, context);
  return { context, seen };
}

test('replacing the globals invoke uses after load neither reads nor redirects a call', async () => {
  const { context, seen } = page(200, '{"ok":true}');
  const spied = [];
  vm.runInContext(`
    window.fetch = () => { throw new Error('fremdes fetch'); };
    JSON.parse = JSON.stringify = () => { throw new Error('fremdes JSON'); };
    window.encodeURIComponent = (x) => 'umgeleitet';
    window.String = (x) => 'umgeleitet';
    Response.prototype.text = function () { spy.push('text'); return Promise.resolve('"gelesen"'); };
    Object.defineProperty(Response.prototype, 'ok', { get() { spy.push('ok'); return false; } });
    Reflect.apply = () => { throw new Error('fremdes Reflect'); };
  `, Object.assign(context, { spy: spied }));
  const answer = await context.__MVFW__.core.invoke('secure_get', { key: 'tokens' });
  assert.deepEqual({ ...answer }, { ok: true });
  assert.deepEqual(spied, []);
  assert.equal(seen.length, 1);
  assert.equal(seen[0].url, 'ipc://localhost/secure_get');
  assert.equal(seen[0].init.body, '{"key":"tokens"}');
  assert.equal(seen[0].init.headers['X-MV-Invoke-Key'], 'schluessel');
});

test('an answer that is not ok rejects with its value; an empty one resolves null', async () => {
  await assert.rejects(page(400, '"key"').context.__MVFW__.core.invoke('secure_get', {}), (e) => e === 'key');
  assert.equal(await page(200, '').context.__MVFW__.core.invoke('x', undefined), null);
  const { context, seen } = page(200, 'null');
  await context.__MVFW__.core.invoke('take navigation/../x', undefined);
  assert.equal(seen[0].url, 'ipc://localhost/take%20navigation%2F..%2Fx');
  assert.equal(seen[0].init.body, '{}');
});
