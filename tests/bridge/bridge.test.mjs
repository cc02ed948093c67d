// The shape of what the bridge leaves on the page: MV_NATIVE with its data
// members, member order and property attributes, the three page globals and
// the optional members.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { BRIDGE_TEXT, SHELL, SECONDARY, loadBridge, plain } from './harness.mjs';

const DATA_MEMBERS = [
  'apiBase', 'clientId', 'redirectUri', 'appVersion', 'website', 'appUrl', 'authBrowser',
  'windowRole', 'windowKey', 'shellName', 'shellVersion', 'shellSettings',
];
const FUNCTION_MEMBERS = [
  'getShellSetting', 'setShellSetting', 'checkForUpdates', 'setLanguage', 'onUpdateAborted',
  'openAuth', 'cancelAuth', 'onAuthRedirect', 'openExternal', 'notify', 'onNotificationClick',
  'openWindow', 'openInMain', 'onNavigate', 'setTitle', 'secureGet', 'secureSet', 'secureRemove',
  'saveFile',
];
const OPTIONAL_MEMBERS = ['appleSignIn', 'onCloseRequest', 'closeRequestShown', 'openPayment'];
const GLOBALS = ['__mvCloseRequest', '__mvUpdateAborted', '__mvShellPing'];

test('the script is a self-contained classic script', () => {
  assert.doesNotThrow(() => new vm.Script(BRIDGE_TEXT));
  assert.doesNotMatch(BRIDGE_TEXT, /^\s*(import|export)\b/m);
  // The text is embedded into the executable; a raw-string delimiter must not
  // appear in it.
  assert.ok(!BRIDGE_TEXT.includes(')"'));
});

test('MV_NATIVE has the data members, then the function members, in order', () => {
  const { native } = loadBridge();
  assert.deepEqual(Object.keys(native), [...DATA_MEMBERS, ...FUNCTION_MEMBERS]);
  for (const name of FUNCTION_MEMBERS) assert.equal(typeof native[name], 'function', name);
});

test('data members of the main window copy the environment', () => {
  const { native } = loadBridge();
  const data = Object.fromEntries(DATA_MEMBERS.map((name) => [name, native[name]]));
  assert.deepEqual(plain(data), {
    apiBase: SHELL.apiBase,
    clientId: 'morvane-desktop',
    redirectUri: 'morvane://oauth/callback',
    appVersion: 'mac-0.8.4-0e4f86',
    website: SHELL.website,
    appUrl: SHELL.appUrl,
    authBrowser: 'Firefox',
    windowRole: 'main',
    windowKey: undefined,
    shellName: 'Morvane',
    shellVersion: '0.8.4',
    shellSettings: ['autostart'],
  });
  assert.ok(Object.hasOwn(native, 'windowKey'), 'windowKey exists in the main role');
  assert.equal(native.windowKey, undefined);
  for (const name of ['webappCommit', 'env', 'zahlung', 'apple', 'closeRequest']) {
    assert.ok(!(name in native), name);
  }
});

test('a secondary window carries its role and key', () => {
  const { native } = loadBridge({ env: SECONDARY });
  assert.equal(native.windowRole, 'secondary');
  assert.equal(native.windowKey, 'partie-42');
});

test('the window role is secondary only for the exact word', () => {
  const cases = [
    ['secondary', 'secondary', 'k'],
    ['main', 'main', undefined],
    ['Secondary', 'main', undefined],
    ['secondary ', 'main', undefined],
    [undefined, 'main', undefined],
    [null, 'main', undefined],
  ];
  for (const [role, expected, key] of cases) {
    const { native } = loadBridge({ env: { windowRole: role, windowKey: 'k' } });
    assert.equal(native.windowRole, expected, String(role));
    assert.equal(native.windowKey, key, String(role));
  }
});

test('authBrowser is a non-empty text or null', () => {
  const cases = [['Firefox', 'Firefox'], ['', null], [null, null], [undefined, null], [42, null], [true, null], [['x'], null]];
  for (const [value, expected] of cases) {
    assert.equal(loadBridge({ env: { authBrowser: value } }).native.authBrowser, expected, JSON.stringify(value));
  }
});

test('shellSettings is a frozen copy of an array, else a frozen empty array', () => {
  const cases = [[['autostart'], ['autostart']], [[], []], [['a', 'b'], ['a', 'b']], ['autostart', []], [null, []], [{ 0: 'a', length: 1 }, []], [undefined, []]];
  for (const [value, expected] of cases) {
    const { native, run } = loadBridge({ env: { shellSettings: value } });
    assert.deepEqual(plain(native.shellSettings), expected, JSON.stringify(value));
    assert.ok(Object.isFrozen(native.shellSettings));
    assert.ok(run('Array.isArray(MV_NATIVE.shellSettings)'));
  }
  const { run } = loadBridge();
  // The environment is frozen only shallowly; the copy decouples the two.
  assert.equal(run('MV_NATIVE.shellSettings === __MV_SHELL__.shellSettings'), false);
  run('__MV_SHELL__.shellSettings.push("later")');
  assert.deepEqual(plain(run('MV_NATIVE.shellSettings')), ['autostart']);
});

test('without an environment the bridge counts as main and copies nothing', () => {
  const { native, added } = loadBridge({ env: null });
  assert.deepEqual(Object.keys(native), [...DATA_MEMBERS, ...FUNCTION_MEMBERS]);
  for (const name of ['apiBase', 'clientId', 'redirectUri', 'appVersion', 'website', 'appUrl', 'windowKey', 'shellName', 'shellVersion']) {
    assert.equal(native[name], undefined, name);
  }
  assert.equal(native.authBrowser, null);
  assert.equal(native.windowRole, 'main');
  assert.deepEqual(plain(native.shellSettings), []);
  assert.ok(Object.isFrozen(native.shellSettings));
  assert.deepEqual(added, ['MV_NATIVE', ...GLOBALS].sort());
});

test('nothing but MV_NATIVE and the three globals is left on window', () => {
  const { added } = loadBridge();
  assert.deepEqual(added, ['__MV_SHELL__', 'MV_NATIVE', ...GLOBALS].sort());
});

test('MV_NATIVE is enumerable, not writable, not configurable, and frozen', () => {
  const { run, native } = loadBridge();
  const descriptor = run('Object.getOwnPropertyDescriptor(window, "MV_NATIVE")');
  assert.equal(descriptor.value, native);
  assert.equal(descriptor.enumerable, true);
  assert.equal(descriptor.writable, false);
  assert.equal(descriptor.configurable, false);
  assert.ok(run('Object.keys(window).includes("MV_NATIVE")'));
  assert.ok(Object.isFrozen(native));
});

test('the page cannot replace, extend or change MV_NATIVE', () => {
  const { run, native } = loadBridge();
  const attempts = [
    '"use strict"; window.MV_NATIVE = {}',
    '"use strict"; MV_NATIVE.apiBase = "https://evil.example"',
    '"use strict"; MV_NATIVE.notify = () => true',
    '"use strict"; MV_NATIVE.extra = 1',
    '"use strict"; delete MV_NATIVE.notify',
    '"use strict"; MV_NATIVE.shellSettings.push("x")',
    'Object.defineProperty(window, "MV_NATIVE", { value: {} })',
    'Object.defineProperty(MV_NATIVE, "apiBase", { value: "x" })',
  ];
  for (const code of attempts) assert.throws(() => run(code), { name: 'TypeError' }, code);
  assert.equal(run('MV_NATIVE'), native);
  assert.equal(native.apiBase, SHELL.apiBase);
  assert.equal(native.extra, undefined);
  assert.equal(typeof native.notify, 'function');
});

test('the three page globals are functions that are hidden and fixed', () => {
  const { run } = loadBridge();
  for (const name of GLOBALS) {
    const descriptor = run(`Object.getOwnPropertyDescriptor(window, ${JSON.stringify(name)})`);
    assert.equal(typeof descriptor.value, 'function', name);
    assert.equal(descriptor.enumerable, false, name);
    assert.equal(descriptor.writable, false, name);
    assert.equal(descriptor.configurable, false, name);
    assert.ok(!run('Object.keys(window)').includes(name), name);
    const original = descriptor.value;
    assert.throws(() => run(`"use strict"; window.${name} = function () {}`), { name: 'TypeError' }, name);
    assert.throws(() => run(`Object.defineProperty(window, "${name}", { value: 1 })`), { name: 'TypeError' }, name);
    run(`delete window.${name}`);
    assert.equal(run(`window.${name}`), original, name);
  }
});

test('__MV_SHELL__ from the environment line stays fixed as well', () => {
  const { run } = loadBridge();
  const descriptor = run('Object.getOwnPropertyDescriptor(window, "__MV_SHELL__")');
  assert.equal(descriptor.writable, false);
  assert.equal(descriptor.configurable, false);
  assert.ok(run('Object.isFrozen(__MV_SHELL__)'));
  assert.throws(() => run('"use strict"; window.__MV_SHELL__ = {}'), { name: 'TypeError' });
});

test('optional members exist only when their flag is exactly true', () => {
  const flagValues = [true, false, 'true', 1, null, undefined];
  for (const value of flagValues) {
    const on = value === true;
    const label = JSON.stringify(value) ?? 'undefined';
    let { native } = loadBridge({ env: { apple: value } });
    assert.equal('appleSignIn' in native, on, `apple ${label}`);
    ({ native } = loadBridge({ env: { zahlung: value } }));
    assert.equal('openPayment' in native, on, `zahlung ${label}`);
    ({ native } = loadBridge({ env: { closeRequest: value } }));
    assert.equal('onCloseRequest' in native, on, `closeRequest ${label}`);
    assert.equal('closeRequestShown' in native, on, `closeRequest ${label}`);
  }
});

test('the close-request members exist only in the main window', () => {
  const { native } = loadBridge({ env: { ...SECONDARY, closeRequest: true, apple: true, zahlung: true } });
  assert.ok(!('onCloseRequest' in native));
  assert.ok(!('closeRequestShown' in native));
  assert.equal(typeof native.appleSignIn, 'function');
  assert.equal(typeof native.openPayment, 'function');
});

test('with every flag on, the optional members follow in order and are frozen in', () => {
  const { native, run, added } = loadBridge({ env: { apple: true, closeRequest: true, zahlung: true } });
  assert.deepEqual(Object.keys(native), [...DATA_MEMBERS, ...FUNCTION_MEMBERS, ...OPTIONAL_MEMBERS]);
  assert.ok(Object.isFrozen(native));
  assert.throws(() => run('"use strict"; MV_NATIVE.openPayment = null'), { name: 'TypeError' });
  assert.deepEqual(added, ['__MV_SHELL__', 'MV_NATIVE', ...GLOBALS].sort());
});

test('the build\'s environment offers none of the optional members', () => {
  const { native } = loadBridge();
  for (const name of OPTIONAL_MEMBERS) assert.ok(!(name in native), name);
});

test('registration members return undefined; invoking members return promises', () => {
  const { native, context } = loadBridge();
  const registrations = ['onUpdateAborted', 'onAuthRedirect', 'onNotificationClick', 'onNavigate'];
  for (const name of registrations) assert.equal(native[name](() => {}), undefined, name);
  const PagePromise = vm.runInContext('Promise', context);
  for (const name of FUNCTION_MEMBERS.filter((n) => !registrations.includes(n))) {
    const result = native[name]({ name: 'a.pgn', text: '' });
    assert.ok(result instanceof Promise || result instanceof PagePromise, name);
    result.catch(() => {});
  }
});

test('loading logs nothing', () => {
  for (const env of [{}, null, SECONDARY, { apple: true, closeRequest: true, zahlung: true }]) {
    assert.deepEqual(loadBridge({ env }).logs, []);
  }
});
