// The framework's core script: once it ran, a page that replaces the globals
// its invoke function uses can neither read nor redirect the shell's calls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const CORE = readFileSync(new URL('../../framework/core/js/core.js', import.meta.url), 'utf8')
  .replace('@INVOKE_KEY@', 'schluessel')
  .replace('@IPC_BASE@', 'ipc://localhost/');

// A response as the engine gives it: its text at once, or its body as a
// stream of the given chunks. Each page gets a class of its own, since a
// test changes the prototype as a page script would.
const responseClass = () => class Response {
  constructor(text, ok, chunks = [text]) { this._text = text; this._ok = ok; this._chunks = chunks; }
  get ok() { return this._ok; }
  text() { return Promise.resolve(this._text); }
  get body() {
    const chunks = this._chunks.map((c) => new TextEncoder().encode(c));
    return new ReadableStream({
      pull(controller) {
        if (chunks.length) controller.enqueue(chunks.shift());
        else controller.close();
      },
    });
  }
};

// A page realm whose fetch answers every call with `answer(url, init)`, by
// default the given status and body, and records the address and headers
// it was given.
function page(status, body, answer) {
  const seen = [];
  const Response = responseClass();
  const context = vm.createContext({});
  context.Response = Response;
  Object.assign(context, { ReadableStream, ReadableStreamDefaultReader, TextDecoder, queueMicrotask });
  context.window = context;
  context.fetch = (url, init) => {
    seen.push({ url, init });
    return Promise.resolve(answer ? answer(url, init, Response) : new Response(body, status < 300));
  };
  vm.runInContext(CORE, context);
  return { context, seen };
}

// The calls of a batch body: [name, arguments text] pairs.
function callsOf(body) {
  const lines = body.split('\n');
  assert.equal(lines.pop(), '', 'the body ends with a line break');
  const calls = [];
  for (let i = 0; i < lines.length; i += 2) calls.push([decodeURIComponent(lines[i]), lines[i + 1]]);
  return calls;
}

const settle = (promises) => Promise.allSettled(promises).then((all) => all.map((r) =>
  r.status === 'fulfilled' ? { ok: r.value } : { no: typeof r.reason === 'object' && r.reason && 'message' in r.reason ? r.reason.message : r.reason }));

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

test('calls of one turn go as one batch, and each is settled by its own line as it comes', async () => {
  // The answer lines arrive out of order and cut at arbitrary places.
  const lines = '[2,400,"Command nope not found"]\n[0,200,{"a":[1]}]\n[3,0,null]\n[1,200,false]\n';
  const { context, seen } = page(0, '', (url, init, Response) => new Response('', true, [lines.slice(0, 7), lines.slice(7, 40), lines.slice(40)]));
  const invoke = context.__MVFW__.core.invoke;
  const answers = await settle([
    invoke('get_shell_setting', { key: 'autostart' }),
    invoke('testhook_close', { label: 'x' }),
    invoke('nope'),
    invoke('set_title', { title: 'dropped' }),
  ]);
  assert.equal(seen.length, 1);
  assert.equal(seen[0].url, 'ipc://localhost/?batch');
  assert.equal(seen[0].init.headers['X-MV-Invoke-Key'], 'schluessel');
  assert.deepEqual(callsOf(seen[0].init.body), [
    ['get_shell_setting', '{"key":"autostart"}'],
    ['testhook_close', '{"label":"x"}'],
    ['nope', '{}'],
    ['set_title', '{"title":"dropped"}'],
  ]);
  assert.deepEqual(JSON.parse(JSON.stringify(answers)), [
    { ok: { a: [1] } }, { ok: false }, { no: 'Command nope not found' }, { no: 'the command was not accepted' },
  ]);
});

test('a call that cannot be sent fails alone, and a large one goes by itself in its place', async () => {
  const { context, seen } = page(0, '', (url, init, Response) => {
    if (url !== 'ipc://localhost/?batch') return new Response('"gross"', true);
    const lines = callsOf(init.body).map((_, i) => `[${i},200,${i}]\n`).join('');
    return new Response('', true, [lines]);
  });
  const invoke = context.__MVFW__.core.invoke;
  const answers = await settle([
    invoke('a'),
    invoke('bad', { n: 10n }),
    invoke('b'),
    invoke('large', { text: 'x'.repeat(70000) }),
    invoke('c'),
    invoke('d'),
  ]);
  assert.equal(answers[1].no, 'Do not know how to serialize a BigInt');
  assert.deepEqual(JSON.parse(JSON.stringify(answers.filter((_, i) => i !== 1))),
    [{ ok: 0 }, { ok: 1 }, { ok: 'gross' }, { ok: 0 }, { ok: 1 }]);
  // The order the calls were made in is the order they are sent in.
  assert.deepEqual(seen.map((s) => s.url), ['ipc://localhost/?batch', 'ipc://localhost/large', 'ipc://localhost/?batch']);
  assert.deepEqual(callsOf(seen[0].init.body).map((c) => c[0]), ['a', 'b']);
  assert.deepEqual(callsOf(seen[2].init.body).map((c) => c[0]), ['c', 'd']);
});

test('a burst is cut into batches within the shell\'s bounds, and none is left unanswered', async () => {
  const { context, seen } = page(0, '', (url, init, Response) => {
    const count = callsOf(init.body).length;
    // The first batch is answered only in part before its stream ends.
    const answered = seen.length === 1 ? count - 2 : count;
    return new Response('', true, [Array.from({ length: answered }, (_, i) => `[${i},200,null]\n`).join('')]);
  });
  const invoke = context.__MVFW__.core.invoke;
  const answers = await settle(Array.from({ length: 2500 }, () => invoke('testhook_update')));
  assert.deepEqual(seen.map((s) => callsOf(s.init.body).length), [...Array(9).fill(256), 196]);
  assert.deepEqual(answers.slice(254, 256), [
    { no: 'the answer ended before every call was answered' },
    { no: 'the answer ended before every call was answered' },
  ]);
  assert.equal(answers.filter((a) => 'ok' in a).length, 2498);
  assert.deepEqual(answers[256], { ok: null });
});

test('a burst of mid-size calls is cut into batches the shell takes, so every call is answered', async () => {
  // The shell refuses a whole batch body of more than 4 MiB; each call here
  // is well under the size that goes alone, but 256 of them are far more.
  const shellLimit = 4 * 1024 * 1024;
  const sizes = [];
  const { context } = page(0, '', (url, init, Response) => {
    const bytes = Buffer.byteLength(init.body, 'utf8');
    sizes.push(bytes);
    if (bytes > shellLimit) {
      return new Response('"invalid batch of commands: it is larger than 4 MiB"', false);
    }
    const count = callsOf(init.body).length;
    return new Response('', true, [Array.from({ length: count }, (_, i) => `[${i},200,${i}]\n`).join('')]);
  });
  const invoke = context.__MVFW__.core.invoke;
  // Each character takes three bytes, as a text in most scripts but Latin.
  const value = '\u20ac'.repeat(40000);
  const answers = await settle(Array.from({ length: 256 }, () => invoke('secure_set', { key: 'k', value })));
  assert.ok(sizes.length > 1, 'the burst went as several batches');
  assert.ok(sizes.every((bytes) => bytes <= shellLimit), `batch sizes ${sizes}`);
  assert.equal(answers.filter((a) => 'ok' in a).length, 256);
});

test('a refused batch or a failed load rejects every call of it', async () => {
  const refused = page(400, '"invalid batch of commands: it holds no call"').context.__MVFW__.core.invoke;
  assert.deepEqual(await settle([refused('a'), refused('b')]), [
    { no: 'invalid batch of commands: it holds no call' }, { no: 'invalid batch of commands: it holds no call' },
  ]);
  const failing = page(0, '', () => { throw new TypeError('Load failed'); }).context.__MVFW__.core.invoke;
  assert.deepEqual(await settle([failing('a'), failing('b')]), [{ no: 'Load failed' }, { no: 'Load failed' }]);
});

test('replacing what a batch uses after load neither reads nor changes it', async () => {
  const { context, seen } = page(0, '', (url, init, Response) => new Response('', true, ['[0,200,"eins"]\n[1,200,"zwei"]\n']));
  const spied = [];
  vm.runInContext(`
    TextDecoder.prototype.decode = () => { spy.push('decode'); return ''; };
    String.prototype.indexOf = () => { spy.push('indexOf'); return -1; };
    String.prototype.slice = () => { spy.push('slice'); return ''; };
    ReadableStream.prototype.getReader = () => { throw new Error('fremder Leser'); };
    window.queueMicrotask = () => { spy.push('microtask'); };
    Object.defineProperty(Object.prototype, '0', { set(v) { spy.push('set'); }, configurable: true });
    Promise.reject = () => { spy.push('reject'); };
  `, Object.assign(context, { spy: spied }));
  const answers = await settle([context.__MVFW__.core.invoke('a'), context.__MVFW__.core.invoke('b')]);
  assert.deepEqual(answers, [{ ok: 'eins' }, { ok: 'zwei' }]);
  assert.deepEqual(spied, []);
  assert.equal(seen.length, 1);
});
