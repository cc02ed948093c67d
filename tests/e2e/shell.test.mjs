// The real shell in a real WebKitGTK: what the page receives and what the
// user sees.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startShell, waitFor, waitForTitle, build } from './lib.mjs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';

// The shell's visible windows as the X server reports them, with their
// sizes. GTK's client leader window (10 x 10, never mapped) carries the
// application name too, so it is left out.
function shownWindows() {
  const out = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const windows = [];
  for (const line of out.split('\n')) {
    const m = line.match(/^\s+0x[0-9a-f]+ "((?:[^"\\]|\\.)*)":.*?\s(\d+)x(\d+)[+-]/);
    if (m && !(m[2] === '10' && m[3] === '10')) windows.push({ title: m[1], size: `${m[2]}x${m[3]}` });
  }
  return windows;
}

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
    const named = await waitFor('the main window', () => {
      const shown = shownWindows().filter((w) => w.title === 'Morvane');
      return shown.length ? shown : null;
    });
    assert.deepEqual(named, [{ title: 'Morvane', size: '1100x820' }]);
  } finally {
    await shell.stop();
  }
});
