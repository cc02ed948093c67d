// Every invoking member of MV_NATIVE: the command and argument object it
// sends, how it normalises the answer, and how it fails.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { inspect } from 'node:util';
import { loadBridge, plain } from './harness.mjs';

const ALL_FLAGS = { apple: true, closeRequest: true, zahlung: true };
const URL_AUTH = 'https://app.morvane.example/oauth/authorize?client_id=morvane-desktop';
const CALLBACK = 'morvane://oauth/callback?code=c&state=s';

// [member, arguments, command, argument object sent, shell answer, result]
const CASES = [
  ['getShellSetting', ['autostart'], 'get_shell_setting', { key: 'autostart' }, true, true],
  ['getShellSetting', [], 'get_shell_setting', { key: 'undefined' }, null, null],
  ['getShellSetting', [7], 'get_shell_setting', { key: '7' }, { a: 1 }, { a: 1 }],

  ['setShellSetting', ['autostart', true], 'set_shell_setting', { key: 'autostart', value: true }, { ok: true }, { ok: true }],
  ['setShellSetting', ['autostart', 'ja'], 'set_shell_setting', { key: 'autostart', value: 'ja' }, { ok: false, reason: 'x' }, { ok: false, reason: 'x' }],
  ['setShellSetting', ['k', null], 'set_shell_setting', { key: 'k', value: null }, null, { ok: false, reason: 'error' }],
  ['setShellSetting', ['k', 1], 'set_shell_setting', { key: 'k', value: 1 }, 'ok', { ok: false, reason: 'error' }],
  ['setShellSetting', ['k', 1], 'set_shell_setting', { key: 'k', value: 1 }, true, { ok: false, reason: 'error' }],
  ['setShellSetting', ['k', 1], 'set_shell_setting', { key: 'k', value: 1 }, 0, { ok: false, reason: 'error' }],
  ['setShellSetting', [undefined, undefined], 'set_shell_setting', { key: 'undefined', value: undefined }, undefined, { ok: false, reason: 'error' }],

  ...['none', 'later', 'installing', 'error', 'busy', 'unavailable'].map((word) =>
    ['checkForUpdates', [], 'check_for_updates', {}, word, word]),
  ['checkForUpdates', [], 'check_for_updates', {}, null, 'null'],
  ['checkForUpdates', [], 'check_for_updates', {}, 3, '3'],

  ['setLanguage', ['fr'], 'set_language', { lang: 'fr' }, 'fr', 'fr'],
  ['setLanguage', [], 'set_language', { lang: '' }, 'de', 'de'],
  ['setLanguage', [null], 'set_language', { lang: '' }, 'de', 'de'],
  ['setLanguage', [0], 'set_language', { lang: '' }, 'de', 'de'],
  ['setLanguage', [false], 'set_language', { lang: '' }, 'de', 'de'],
  ['setLanguage', [''], 'set_language', { lang: '' }, 'de', 'de'],
  ['setLanguage', [1], 'set_language', { lang: '1' }, null, 'null'],

  ['openAuth', [URL_AUTH], 'open_auth', { url: URL_AUTH, via: 'system' }, CALLBACK, CALLBACK],
  ['openAuth', [URL_AUTH, { via: 'fenster' }], 'open_auth', { url: URL_AUTH, via: 'fenster' }, CALLBACK, CALLBACK],
  ['openAuth', [URL_AUTH, { via: 'system' }], 'open_auth', { url: URL_AUTH, via: 'system' }, CALLBACK, CALLBACK],
  ['openAuth', [URL_AUTH, { via: 'Fenster' }], 'open_auth', { url: URL_AUTH, via: 'system' }, CALLBACK, CALLBACK],
  ['openAuth', [URL_AUTH, 'fenster'], 'open_auth', { url: URL_AUTH, via: 'system' }, CALLBACK, CALLBACK],
  ['openAuth', [URL_AUTH, null], 'open_auth', { url: URL_AUTH, via: 'system' }, CALLBACK, CALLBACK],
  ['openAuth', [URL_AUTH], 'open_auth', { url: URL_AUTH, via: 'system' }, '', null],
  ['openAuth', [URL_AUTH], 'open_auth', { url: URL_AUTH, via: 'system' }, null, null],
  ['openAuth', [URL_AUTH], 'open_auth', { url: URL_AUTH, via: 'system' }, 5, null],
  ['openAuth', [], 'open_auth', { url: 'undefined', via: 'system' }, null, null],

  ['cancelAuth', [], 'cancel_auth', {}, true, true],
  ['cancelAuth', [], 'cancel_auth', {}, false, false],
  ['cancelAuth', [], 'cancel_auth', {}, 'true', false],
  ['cancelAuth', [], 'cancel_auth', {}, 1, false],
  ['cancelAuth', [], 'cancel_auth', {}, null, false],

  ['openExternal', ['https://www.morvane.example/hilfe'], 'open_external', { url: 'https://www.morvane.example/hilfe' }, true, true],
  ['openExternal', [undefined], 'open_external', { url: 'undefined' }, 'x', 'x'],

  ['notify', ['Zug', 'Gegner zog', '/partie/9'], 'notify', { title: 'Zug', text: 'Gegner zog', target: '/partie/9' }, true, true],
  ['notify', ['Zug', 'Text'], 'notify', { title: 'Zug', text: 'Text', target: '/' }, true, true],
  ['notify', ['Zug', 'Text', ''], 'notify', { title: 'Zug', text: 'Text', target: '/' }, true, true],
  ['notify', ['Zug', 'Text', null], 'notify', { title: 'Zug', text: 'Text', target: '/' }, true, true],
  ['notify', ['Zug', 'Text', 0], 'notify', { title: 'Zug', text: 'Text', target: '/' }, true, true],
  ['notify', [undefined, 5, 42], 'notify', { title: 'undefined', text: '5', target: '42' }, false, false],
  ['notify', ['a', 'b'], 'notify', { title: 'a', text: 'b', target: '/' }, 'true', false],

  ['openWindow', ['/partie/1', { key: 'partie-1', title: 'Partie 1' }], 'open_window', { path: '/partie/1', key: 'partie-1', title: 'Partie 1' }, true, true],
  ['openWindow', ['/partie/1'], 'open_window', { path: '/partie/1', key: '', title: null }, false, false],
  ['openWindow', ['/partie/1', null], 'open_window', { path: '/partie/1', key: '', title: null }, false, false],
  ['openWindow', ['/testbrett', { key: 'testbrett', title: '' }], 'open_window', { path: '/testbrett', key: 'testbrett', title: null }, true, true],
  ['openWindow', ['/x', { key: 7, title: 5 }], 'open_window', { path: '/x', key: '7', title: '5' }, true, true],
  ['openWindow', ['/x', { key: 0, title: 0 }], 'open_window', { path: '/x', key: '', title: null }, 1, false],

  ['openInMain', ['/konto'], 'open_in_main', { path: '/konto' }, true, true],
  ['openInMain', ['/konto'], 'open_in_main', { path: '/konto' }, false, false],
  ['openInMain', ['/konto'], 'open_in_main', { path: '/konto' }, 'yes', false],

  ['setTitle', ['Partie 9'], 'set_title', { title: 'Partie 9' }, null, undefined],
  ['setTitle', [], 'set_title', { title: '' }, null, undefined],
  ['setTitle', [null], 'set_title', { title: '' }, 'ignored', undefined],

  ['secureGet', ['tokens'], 'secure_get', { key: 'tokens' }, '{"access":"a","expires":5}', { access: 'a', expires: 5 }],
  ['secureGet', ['tokens'], 'secure_get', { key: 'tokens' }, null, null],
  ['secureGet', ['tokens'], 'secure_get', { key: 'tokens' }, undefined, null],
  ['secureGet', ['tokens'], 'secure_get', { key: 'tokens' }, 'not json', null],
  ['secureGet', ['tokens'], 'secure_get', { key: 'tokens' }, '', null],
  ['secureGet', ['tokens'], 'secure_get', { key: 'tokens' }, '"text"', 'text'],
  ['secureGet', ['tokens'], 'secure_get', { key: 'tokens' }, '42', 42],
  ['secureGet', ['tokens'], 'secure_get', { key: 'tokens' }, 'null', null],

  ['secureSet', ['tokens', { access: 'a' }], 'secure_set', { key: 'tokens', value: '{"access":"a"}' }, null, undefined],
  ['secureSet', ['tokens'], 'secure_set', { key: 'tokens', value: 'null' }, null, undefined],
  ['secureSet', ['tokens', undefined], 'secure_set', { key: 'tokens', value: 'null' }, null, undefined],
  ['secureSet', ['tokens', null], 'secure_set', { key: 'tokens', value: 'null' }, null, undefined],
  ['secureSet', ['tokens', 'x'], 'secure_set', { key: 'tokens', value: '"x"' }, null, undefined],
  ['secureSet', ['tokens', 0], 'secure_set', { key: 'tokens', value: '0' }, 'ignored', undefined],
  ['secureSet', ['tokens', [1, { a: undefined }]], 'secure_set', { key: 'tokens', value: '[1,{}]' }, null, undefined],

  ['secureRemove', ['tokens'], 'secure_remove', { key: 'tokens' }, null, undefined],
  ['secureRemove', [null], 'secure_remove', { key: 'null' }, 'ignored', undefined],

  ['saveFile', [{ name: 'partie.pgn', text: '1. e4 e5' }], 'save_file', { name: 'partie.pgn', text: '1. e4 e5' }, true, true],
  ['saveFile', [{}], 'save_file', { name: '', text: '' }, false, false],
  ['saveFile', [{ name: null, text: 0 }], 'save_file', { name: '', text: '' }, 'true', false],
  ['saveFile', [{ name: 5, text: false }], 'save_file', { name: '5', text: '' }, true, true],
];

const OPTIONAL_CASES = [
  ['appleSignIn', [{ nonce: 'n1' }], 'apple_sign_in', { nonce: 'n1' }, { identityToken: 't', authorizationCode: 'c' }, { identityToken: 't', authorizationCode: 'c' }],
  ['appleSignIn', [{}], 'apple_sign_in', { nonce: '' }, null, null],
  ['appleSignIn', [{ nonce: 0 }], 'apple_sign_in', { nonce: '' }, 'token', null],
  ['closeRequestShown', [], 'close_request_shown', {}, true, true],
  ['openPayment', ['https://pay.example/x', { returnPrefix: 'https://app.morvane.example/zahlung/' }], 'open_payment',
    { url: 'https://pay.example/x', returnPrefix: 'https://app.morvane.example/zahlung/' }, 'https://app.morvane.example/zahlung/ok', 'https://app.morvane.example/zahlung/ok'],
  ['openPayment', ['u', {}], 'open_payment', { url: 'u', returnPrefix: '' }, '', null],
  ['openPayment', ['u', { returnPrefix: null }], 'open_payment', { url: 'u', returnPrefix: '' }, null, null],
];

// Members that pass a failed command on as their rejection.
const REJECTING = [
  ['getShellSetting', ['nein']], ['setShellSetting', ['autostart', 'x']], ['checkForUpdates', []],
  ['openAuth', [URL_AUTH]], ['cancelAuth', []], ['openExternal', ['file:///etc']], ['openInMain', ['/x']],
  ['setTitle', ['t']], ['secureGet', ['k']], ['secureSet', ['k', 1]], ['secureRemove', ['k']],
  ['saveFile', [{ name: 'a', text: 'b' }]],
  ['appleSignIn', [{ nonce: 'n' }]], ['closeRequestShown', []], ['openPayment', ['u', { returnPrefix: 'p' }]],
];
// Members that answer a fixed value instead of rejecting.
const NEVER_REJECTING = [
  ['setLanguage', ['fr'], null], ['notify', ['a', 'b', '/'], false], ['openWindow', ['/x', { key: 'k' }], false],
];

const label = (member, args) => `${member}(${args.map((a) => inspect(a)).join(', ')})`;

test('each member sends its command with the table\'s arguments and normalises the answer', async () => {
  for (const [member, args, command, sent, answer, result] of [...CASES, ...OPTIONAL_CASES]) {
    const name = `${label(member, args)} answered ${inspect(answer)}`;
    const bridge = loadBridge({ env: ALL_FLAGS, respond: { [command]: () => answer } });
    const actual = await bridge.native[member](...args);
    assert.deepEqual(bridge.calls.map((call) => call.command), [command], name);
    assert.deepEqual(bridge.calls[0].args, sent, name);
    assert.deepEqual(plain(actual), result, name);
    assert.deepEqual(bridge.logs, [], name);
  }
});

test('setShellSetting sends the value itself, unconverted', async () => {
  const value = { nested: [1, 'two'] };
  const bridge = loadBridge({ respond: { set_shell_setting: () => ({ ok: true }) } });
  await bridge.native.setShellSetting('autostart', value);
  assert.equal(bridge.calls[0].raw.value, value);
});

test('some members return the framework\'s promise itself', () => {
  const cases = [['getShellSetting', ['autostart']], ['openExternal', ['https://x.example']], ['closeRequestShown', []]];
  for (const [member, args] of cases) {
    const bridge = loadBridge({ env: ALL_FLAGS });
    const returned = bridge.native[member](...args);
    assert.equal(returned, bridge.calls[0].promise, member);
  }
});

test('a failed command rejects with the command\'s error unchanged', async () => {
  for (const failure of ['keychain', { code: 'x' }]) {
    for (const [member, args] of REJECTING) {
      const bridge = loadBridge({ env: ALL_FLAGS, respond: () => { throw failure; } });
      await assert.rejects(bridge.native[member](...args), (error) => error === failure, label(member, args));
      assert.equal(bridge.calls.length, 1, member);
    }
  }
});

test('setLanguage, notify and openWindow answer a fixed value when the command fails', async () => {
  for (const [member, args, fallback] of NEVER_REJECTING) {
    const bridge = loadBridge({ respond: () => { throw 'off'; } });
    assert.equal(await bridge.native[member](...args), fallback, member);
    assert.equal(bridge.calls.length, 1, member);
  }
});

test('without the framework\'s invoke, members fail as their rows say', async () => {
  for (const framework of ['none', 'nocore', 'noinvoke']) {
    const { native, logs } = loadBridge({ env: ALL_FLAGS, framework });
    for (const [member, args, fallback] of NEVER_REJECTING) {
      assert.equal(await native[member](...args), fallback, `${framework} ${member}`);
    }
    for (const [member, args] of REJECTING) {
      await assert.rejects(native[member](...args), (error) => {
        assert.equal(error.name, 'Error');
        assert.equal(error.message, 'Bridge nicht bereit');
        return true;
      }, `${framework} ${member}`);
    }
    assert.deepEqual(logs, []);
  }
});

test('the framework is looked up at call time, not at load', async () => {
  const bridge = loadBridge({ framework: 'late', respond: { open_in_main: () => true } });
  await assert.rejects(bridge.native.openInMain('/x'), { message: 'Bridge nicht bereit' });
  bridge.install();
  assert.equal(await bridge.native.openInMain('/x'), true);
  assert.deepEqual(bridge.calls.map((call) => call.command), ['open_in_main']);
  // Replacing the framework object later is followed as well.
  bridge.window.__MVFW__ = undefined;
  await assert.rejects(bridge.native.openInMain('/x'), { message: 'Bridge nicht bereit' });
});

test('the framework\'s invoke is called on its core object', async () => {
  const bridge = loadBridge();
  let receiver;
  bridge.window.__MVFW__.core.invoke = function (command, args) { receiver = this; return Promise.resolve(args); };
  await bridge.native.getShellSetting('autostart');
  assert.equal(receiver, bridge.window.__MVFW__.core);
});

test('secureSet rejects a value that JSON cannot express, without invoking', async () => {
  const cyclic = { a: 1 };
  cyclic.self = cyclic;
  for (const value of [10n, { big: 1n }, cyclic, () => 1, Symbol('s')]) {
    const bridge = loadBridge();
    await assert.rejects(bridge.native.secureSet('tokens', value), { name: 'TypeError' }, inspect(value));
    assert.deepEqual(bridge.calls, [], inspect(value));
  }
});

test('saveFile rejects when called without an object, without invoking', async () => {
  for (const args of [[], [null], ['partie.pgn'], [42]]) {
    const bridge = loadBridge();
    await assert.rejects(bridge.native.saveFile(...args), { name: 'TypeError' }, inspect(args));
    assert.deepEqual(bridge.calls, []);
  }
});

test('a conversion that throws becomes a rejection, never a throw', async () => {
  const unconvertible = Object.create(null);
  const bridge = loadBridge({ env: ALL_FLAGS });
  await assert.rejects(bridge.native.getShellSetting(unconvertible), { name: 'TypeError' });
  await assert.rejects(bridge.native.openExternal(unconvertible), { name: 'TypeError' });
  assert.equal(await bridge.native.notify(unconvertible, 'b'), false);
  assert.equal(await bridge.native.setLanguage(unconvertible), null);
  // The optional members take their options object as given.
  await assert.rejects(bridge.native.appleSignIn(), { name: 'TypeError' });
  await assert.rejects(bridge.native.openPayment('u'), { name: 'TypeError' });
  assert.deepEqual(bridge.calls, []);
});
