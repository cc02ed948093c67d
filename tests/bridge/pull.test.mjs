// The page globals the shell calls: the pull protocol behind __mvShellPing
// and the registration members, __mvUpdateAborted and __mvCloseRequest.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { inspect } from 'node:util';
import { MAX_TAKES, SECONDARY, deferred, flush, loadBridge, plain, takesPastBound } from './harness.mjs';

// A pull that keeps taking fails the test that started it.
afterEach(() => {
  assert.equal(takesPastBound(), 0, `a bridge took more than ${MAX_TAKES} times`);
});

const KINDS = [
  ['auth', 'onAuthRedirect', 'take_auth_redirects'],
  ['click', 'onNotificationClick', 'take_notification_clicks'],
  ['nav', 'onNavigate', 'take_navigation'],
];

// A handler that records its calls: the items, the argument count and `this`.
function recorder(behaviour = () => {}) {
  const seen = [];
  function handler(...args) {
    seen.push({ args, self: this });
    return behaviour(...args);
  }
  return { handler, seen, items: () => seen.map((call) => call.args[0]) };
}

// A shell queue that holds `items` until the first take empties it.
function queued(items) {
  let taken = false;
  return () => {
    if (taken) return [];
    taken = true;
    return items;
  };
}

const ping = (bridge, kind) => bridge.run(`__mvShellPing(${JSON.stringify(kind)})`);
const commands = (bridge) => bridge.calls.map((call) => call.command);

for (const [kind, register, take] of KINDS) {
  test(`${kind}: registration pulls once and delivers nothing when nothing waits`, async () => {
    const bridge = loadBridge({ respond: { [take]: () => [] } });
    const r = recorder();
    assert.equal(bridge.native[register](r.handler), undefined);
    assert.deepEqual(bridge.calls.map(({ command, args }) => ({ command, args })), [{ command: take, args: {} }]);
    await flush();
    assert.deepEqual(r.seen, []);
    assert.deepEqual(bridge.logs, []);
  });

  test(`${kind}: items reach the handler one by one, in order, with one argument and no this`, async () => {
    const bridge = loadBridge({ respond: { [take]: () => ['/a', '/b', '/c'] } });
    const r = recorder();
    bridge.native[register](r.handler);
    await flush();
    assert.deepEqual(r.items(), ['/a', '/b', '/c']);
    for (const call of r.seen) {
      assert.equal(call.args.length, 1);
      assert.equal(call.self, undefined);
    }
    // A nudge pulls again; the shell's queue is empty after the first take.
    bridge.respond[take] = () => ['/d'];
    assert.equal(ping(bridge, kind), undefined);
    await flush();
    assert.deepEqual(r.items(), ['/a', '/b', '/c', '/d']);
    assert.deepEqual(commands(bridge), [take, take]);
    assert.deepEqual(bridge.logs, []);
  });

  test(`${kind}: nudges during a running pull start one more pull once it ends`, async () => {
    const pending = deferred();
    const bridge = loadBridge({ respond: { [take]: () => pending.promise } });
    const r = recorder();
    bridge.native[register](r.handler);
    ping(bridge, kind);
    ping(bridge, kind);
    await flush();
    // Never two takes of one kind at once.
    assert.deepEqual(commands(bridge), [take]);
    // What the shell queued after the first take, when it nudged: without
    // the second pull it would wait for a nudge that may never come.
    bridge.respond[take] = () => ['/2'];
    pending.resolve(['/1']);
    await flush();
    assert.deepEqual(commands(bridge), [take, take]);
    assert.deepEqual(r.items(), ['/1', '/2']);
    // The busy mark and the follow-up mark are clear: the next nudge pulls
    // once more, and only once.
    bridge.respond[take] = () => ['/3'];
    ping(bridge, kind);
    await flush();
    assert.deepEqual(commands(bridge), [take, take, take]);
    assert.deepEqual(r.items(), ['/1', '/2', '/3']);
  });

  test(`${kind}: a handler exception is logged and the next item still delivered`, async () => {
    const failure = new Error('kaputt');
    const bridge = loadBridge({ respond: { [take]: () => ['a', 'b', 'c'] } });
    const r = recorder((item) => { if (item === 'b') throw failure; });
    bridge.native[register](r.handler);
    await flush();
    assert.deepEqual(r.items(), ['a', 'b', 'c']);
    assert.equal(bridge.errors().length, 1);
    const [text, loggedKind, error] = bridge.errors()[0];
    assert.deepEqual([text, loggedKind], ['Morvane: Handler', kind]);
    assert.equal(error, failure);
  });

  test(`${kind}: a failed take is logged and clears the busy mark`, async () => {
    const bridge = loadBridge({ respond: { [take]: () => { throw 'keychain'; } } });
    const r = recorder();
    bridge.native[register](r.handler);
    await flush();
    assert.deepEqual(bridge.errors(), [['Morvane: Bridge', kind, 'keychain']]);
    bridge.respond[take] = () => ['x'];
    ping(bridge, kind);
    await flush();
    assert.deepEqual(r.items(), ['x']);
    assert.equal(bridge.errors().length, 1);
  });

  test(`${kind}: a secondary window stores its handler but never pulls`, async () => {
    const bridge = loadBridge({ env: SECONDARY, respond: { [take]: () => ['x'] } });
    const r = recorder();
    bridge.native[register](r.handler);
    ping(bridge, kind);
    await flush();
    assert.deepEqual(bridge.calls, []);
    assert.deepEqual(r.seen, []);
    assert.deepEqual(bridge.logs, []);
  });
}

test('a null or missing answer counts as an empty list', async () => {
  for (const answer of [null, undefined]) {
    const bridge = loadBridge({ respond: { take_navigation: () => answer } });
    const r = recorder();
    bridge.native.onNavigate(r.handler);
    await flush();
    assert.deepEqual(r.seen, []);
    assert.deepEqual(bridge.logs, [], inspect(answer));
  }
});

test('an answer that is not a list is logged as a failed pull', async () => {
  for (const answer of ['/a', 5, { 0: '/a', length: 1 }, true]) {
    const bridge = loadBridge({ respond: { take_navigation: () => answer } });
    const r = recorder();
    bridge.native.onNavigate(r.handler);
    await flush();
    assert.deepEqual(r.seen, [], inspect(answer));
    const errors = bridge.errors();
    assert.equal(errors.length, 1, inspect(answer));
    assert.deepEqual(errors[0].slice(0, 2), ['Morvane: Bridge', 'nav']);
    assert.equal(errors[0][2].name, 'TypeError');
  }
});

test('a nudge with any other word does nothing', async () => {
  const bridge = loadBridge({ respond: () => [] });
  for (const [, register] of KINDS) bridge.native[register](() => {});
  await flush();
  const before = bridge.calls.length;
  const words = ['AUTH', 'Nav', 'update', '', ' auth', 'toString', '__proto__', 'constructor', 'hasOwnProperty'];
  for (const word of words) ping(bridge, word);
  bridge.run('__mvShellPing(); __mvShellPing(null); __mvShellPing(["auth"]); __mvShellPing({ toString: () => "auth" })');
  await flush();
  assert.equal(bridge.calls.length, before);
  assert.deepEqual(bridge.logs, []);
});

test('a nudge without a registered handler does not pull', async () => {
  const bridge = loadBridge({ respond: () => ['x'] });
  for (const [kind] of KINDS) ping(bridge, kind);
  await flush();
  assert.deepEqual(bridge.calls, []);
});

test('registering a non-function clears the handler, and nothing is pulled for it', async () => {
  const bridge = loadBridge({ respond: () => ['x'] });
  const r = recorder();
  bridge.native.onAuthRedirect(r.handler);
  await flush();
  assert.deepEqual(r.items(), ['x']);
  for (const value of [null, undefined, 'handler', {}]) bridge.native.onAuthRedirect(value);
  ping(bridge, 'auth');
  await flush();
  assert.equal(bridge.calls.length, 1);
  assert.deepEqual(r.items(), ['x']);
});

test('a later registration replaces the handler, also for a pull in flight', async () => {
  const pending = deferred();
  const bridge = loadBridge({ respond: { take_notification_clicks: queued(pending.promise) } });
  const first = recorder();
  const second = recorder();
  bridge.native.onNotificationClick(first.handler);
  bridge.native.onNotificationClick(second.handler);
  assert.equal(bridge.calls.length, 1, 'the second registration finds the pull running');
  pending.resolve(['/partie/1']);
  await flush();
  assert.deepEqual(first.seen, []);
  assert.deepEqual(second.items(), ['/partie/1']);
  // Its own pull follows the running one and finds the queue empty.
  assert.equal(bridge.calls.length, 2);
});

test('a handler that clears or replaces its own slot while it runs still gets every item of the pull', async () => {
  for (const change of ['clear', 'replace']) {
    const bridge = loadBridge({ respond: { take_navigation: queued(['/a', '/b', '/c']) } });
    const other = recorder();
    const r = recorder((item) => {
      if (item === '/a') bridge.native.onNavigate(change === 'clear' ? null : other.handler);
    });
    bridge.native.onNavigate(r.handler);
    await flush();
    assert.deepEqual(r.items(), ['/a', '/b', '/c'], change);
    assert.deepEqual(bridge.logs, [], change);
    // The replacement's own registration pulled too, and found nothing new.
    assert.deepEqual(other.items(), [], change);
  }
});

test('items taken while the slot was cleared wait for the next handler, ahead of newer ones', async () => {
  const pending = deferred();
  const bridge = loadBridge({ respond: { take_auth_redirects: () => pending.promise } });
  const first = recorder();
  bridge.native.onAuthRedirect(first.handler);
  bridge.native.onAuthRedirect(null);
  pending.resolve(['morvane://oauth/callback?code=1']);
  await flush();
  assert.deepEqual(first.seen, []);
  assert.deepEqual(bridge.logs, []);
  const second = recorder();
  bridge.respond.take_auth_redirects = () => ['morvane://oauth/callback?code=2'];
  bridge.native.onAuthRedirect(second.handler);
  await flush();
  assert.deepEqual(second.items(), ['morvane://oauth/callback?code=1', 'morvane://oauth/callback?code=2']);
});

test('pulls of different kinds run side by side', async () => {
  const auth = deferred();
  const click = deferred();
  const bridge = loadBridge({ respond: { take_auth_redirects: () => auth.promise, take_notification_clicks: () => click.promise } });
  const a = recorder();
  const c = recorder();
  bridge.native.onAuthRedirect(a.handler);
  bridge.native.onNotificationClick(c.handler);
  assert.deepEqual(commands(bridge), ['take_auth_redirects', 'take_notification_clicks']);
  click.resolve(['/c']);
  await flush();
  assert.deepEqual(c.items(), ['/c']);
  assert.deepEqual(a.seen, []);
  auth.resolve(['morvane://oauth/callback?code=1']);
  await flush();
  assert.deepEqual(a.items(), ['morvane://oauth/callback?code=1']);
});

test('a handler\'s returned promise is not awaited', async () => {
  const bridge = loadBridge({ respond: { take_navigation: () => ['/a', '/b'] } });
  const r = recorder(() => new Promise(() => {}));
  bridge.native.onNavigate(r.handler);
  await flush();
  assert.deepEqual(r.items(), ['/a', '/b']);
  ping(bridge, 'nav');
  await flush();
  assert.equal(bridge.calls.length, 2, 'the pull ended although the handler\'s promises never settle');
});

test('a pull before the framework exists is logged; a later nudge pulls', async () => {
  const bridge = loadBridge({ framework: 'late', respond: { take_auth_redirects: () => ['cb'] } });
  const r = recorder();
  bridge.native.onAuthRedirect(r.handler);
  await flush();
  const errors = bridge.errors();
  assert.equal(errors.length, 1);
  assert.deepEqual(errors[0].slice(0, 2), ['Morvane: Bridge', 'auth']);
  assert.equal(errors[0][2].message, 'Bridge nicht bereit');
  bridge.install();
  ping(bridge, 'auth');
  await flush();
  assert.deepEqual(r.items(), ['cb']);
});

test('without an environment the window pulls as the main window', async () => {
  const bridge = loadBridge({ env: null, respond: { take_navigation: () => ['/x'] } });
  const r = recorder();
  bridge.native.onNavigate(r.handler);
  await flush();
  assert.deepEqual(r.items(), ['/x']);
});

test('__mvUpdateAborted calls the registered handler without arguments', () => {
  const bridge = loadBridge();
  const r = recorder();
  assert.equal(bridge.run('__mvUpdateAborted()'), undefined, 'nothing registered');
  assert.equal(bridge.native.onUpdateAborted(r.handler), undefined);
  bridge.run('__mvUpdateAborted()');
  bridge.run('__mvUpdateAborted()');
  assert.equal(r.seen.length, 2);
  for (const call of r.seen) {
    assert.equal(call.args.length, 0);
    assert.equal(call.self, undefined);
  }
  for (const value of [null, 'x', {}]) {
    bridge.native.onUpdateAborted(value);
    bridge.run('__mvUpdateAborted()');
  }
  assert.equal(r.seen.length, 2, 'a non-function clears the handler');
  assert.deepEqual(bridge.calls, []);
  assert.deepEqual(bridge.logs, []);
});

test('__mvUpdateAborted logs a handler exception', () => {
  const failure = new Error('kaputt');
  const bridge = loadBridge();
  bridge.native.onUpdateAborted(() => { throw failure; });
  assert.doesNotThrow(() => bridge.run('__mvUpdateAborted()'));
  assert.equal(bridge.errors().length, 1);
  assert.equal(bridge.errors()[0][0], 'Morvane: onUpdateAborted');
  assert.equal(bridge.errors()[0][1], failure);
  assert.equal(bridge.errors()[0].length, 2);
});

test('__mvUpdateAborted does nothing in a secondary window', () => {
  const bridge = loadBridge({ env: SECONDARY });
  const r = recorder();
  bridge.native.onUpdateAborted(r.handler);
  bridge.run('__mvUpdateAborted()');
  assert.deepEqual(r.seen, []);
});

const CLOSE = { closeRequest: true };
const answers = (bridge) => bridge.calls.filter((call) => call.command === 'close_request_answer').map((call) => call.args);

test('__mvCloseRequest answers with the handler\'s choice, else cancel', async () => {
  const cases = [
    ['quit', 'quit'], ['tray', 'tray'], ['cancel', 'cancel'], [undefined, 'cancel'], ['QUIT', 'cancel'],
    [true, 'cancel'], [{ answer: 'quit' }, 'cancel'],
    [Promise.resolve('quit'), 'quit'], [Promise.resolve('tray'), 'tray'], [Promise.resolve(7), 'cancel'],
  ];
  for (const [result, answer] of cases) {
    const bridge = loadBridge({ env: CLOSE });
    const r = recorder(() => result);
    bridge.native.onCloseRequest(r.handler);
    bridge.run('__mvCloseRequest(7)');
    await flush();
    assert.deepEqual(answers(bridge), [{ id: 7, answer }], inspect(result));
    assert.equal(r.seen.length, 1);
    assert.equal(r.seen[0].args.length, 0);
    assert.deepEqual(bridge.logs, []);
  }
});

test('__mvCloseRequest turns the id into a number', async () => {
  for (const [id, expected] of [['12', 12], [3, 3], ['x', NaN]]) {
    const bridge = loadBridge({ env: CLOSE });
    bridge.native.onCloseRequest(() => 'quit');
    bridge.window.__mvCloseRequest(id);
    await flush();
    assert.deepEqual(answers(bridge), [{ id: expected, answer: 'quit' }], inspect(id));
  }
});

test('__mvCloseRequest answers cancel after a handler exception or rejection', async () => {
  const failure = new Error('kaputt');
  for (const behaviour of [() => { throw failure; }, () => Promise.reject(failure)]) {
    const bridge = loadBridge({ env: CLOSE });
    bridge.native.onCloseRequest(behaviour);
    bridge.run('__mvCloseRequest(1)');
    await flush();
    assert.deepEqual(answers(bridge), [{ id: 1, answer: 'cancel' }]);
    assert.equal(bridge.errors().length, 1);
    assert.equal(bridge.errors()[0][0], 'Morvane: onCloseRequest');
    assert.equal(bridge.errors()[0][1], failure);
  }
});

test('__mvCloseRequest logs a failed answer', async () => {
  const bridge = loadBridge({ env: CLOSE, respond: { close_request_answer: () => { throw 'unavailable'; } } });
  bridge.native.onCloseRequest(() => 'tray');
  await bridge.run('__mvCloseRequest(2)');
  assert.deepEqual(answers(bridge), [{ id: 2, answer: 'tray' }]);
  assert.deepEqual(bridge.errors(), [['Morvane: close_request_answer', 'unavailable']]);
});

test('__mvCloseRequest sends nothing without a handler', async () => {
  for (const env of [{}, CLOSE, { ...CLOSE, ...SECONDARY }]) {
    const bridge = loadBridge({ env });
    if (bridge.native.onCloseRequest) {
      bridge.native.onCloseRequest(() => 'quit');
      bridge.native.onCloseRequest('not a function');
    }
    bridge.run('__mvCloseRequest(1)');
    await flush();
    assert.deepEqual(bridge.calls, [], inspect(plain(env)));
    assert.deepEqual(bridge.logs, []);
  }
});
