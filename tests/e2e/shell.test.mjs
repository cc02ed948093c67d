// The real shell in a real WebKitGTK: what the page receives and what the
// user sees.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startShell, waitFor, waitForTitle, pageTitle, build } from './lib.mjs';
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

test('main and secondary windows receive a frozen environment and the bridge, with pages of their full size', async () => {
  const shell = startShell();
  try {
    // The menu bar sits above the page; the sizes are the page's own.
    assert.equal(await pageTitle('E2E main', 'E2E main null ok 1100x820'), 'E2E main null ok 1100x820');
    assert.equal(await pageTitle('E2E secondary', 'E2E secondary e2e-zwei ok 820x860'),
      'E2E secondary e2e-zwei ok 820x860');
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
    assert.equal(named.length, 1);
    // 1100 wide; the menu bar adds its height to the page's 820.
    const [width, height] = named[0].size.split('x').map(Number);
    assert.equal(width, 1100);
    assert.ok(height > 820 && height < 900, named[0].size);
  } finally {
    await shell.stop();
  }
});
