// The real shell in a real WebKitGTK: what the page receives and what the
// user sees.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startShell, waitForTitle, windowTitles, build } from './lib.mjs';
import { join } from 'node:path';

test('main and secondary windows receive a frozen environment and the bridge', async () => {
  const shell = startShell();
  try {
    const main = await waitForTitle((t) => t.startsWith('E2E main'));
    assert.equal(main, 'E2E main null ok');
    const second = await waitForTitle((t) => t.startsWith('E2E secondary'));
    assert.equal(second, 'E2E secondary e2e-zwei ok');
  } finally {
    await shell.stop();
  }
});

test('the product opens one window titled Morvane on the stand-in page', async () => {
  const shell = startShell(join(build, 'src/morvane'));
  try {
    await waitForTitle((t) => t === 'Morvane');
    assert.equal(windowTitles().filter((t) => t === 'Morvane').length, 1);
  } finally {
    await shell.stop();
  }
});
