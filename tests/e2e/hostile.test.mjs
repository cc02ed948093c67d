// A hostile page against the real shell: an argument nested 100,000 arrays
// deep, a body of 256 MiB and 300 openWindow calls at once. Each is refused
// with its clear text, the number of secondary windows stays bounded, and
// the shell keeps running and answering throughout.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { build, startShell, waitForTitle, windowTitles } from './lib.mjs';

let shell;
before(() => {
  shell = startShell(join(build, 'tests/e2e/morvane-e2e-hostile'));
});
after(async () => {
  await shell?.stop();
});

test('deep nesting, a huge body and hundreds of windows leave the shell running and answering', async () => {
  let title;
  try {
    title = await waitForTitle((t) => t.startsWith('E2E hostile'), 180000);
  } catch (error) {
    throw new Error(`${error.message}; stderr: ${shell.stderr().slice(-500)}`);
  }
  const field = (name) => new RegExp(`\\b${name}=(\\S+)`).exec(title)?.[1];
  assert.equal(field('deep'), '400:nested512', title);
  assert.equal(field('big'), '400:larger4MiB', title);
  assert.equal(field('windows'), '32/268', title);
  // testhook_close answered after each of the three.
  assert.equal(field('alive'), 'false,false,false', title);
  assert.equal(shell.child.exitCode, null, 'the shell still runs');
  // The windows that were built are on the display, and no more: 32
  // secondary windows and GDK's hidden leader window, which carries the
  // program's name as well.
  const named = windowTitles().filter((t) => t === 'Morvane').length;
  assert.ok(named <= 33, `${named} windows named Morvane: ${JSON.stringify(windowTitles())}`);
});
