// How the real shell starts and ends: signals and the window state they must
// not lose, a remembered window held to the screen, and a start without a
// display.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startShell, waitFor, waitForTitle, build } from './lib.mjs';

const product = join(build, 'src/morvane');
const stateFile = (home) => join(home, '.local/share/com.morvane.desktop/.window-state.json');

// What the shell wrote to standard error, without the private bus's own
// notices.
const shellLines = (text) => text.split('\n').filter((l) => l !== '' && !l.startsWith('dbus-daemon['));

// The shell's own process: the child of the private bus's session runner
// that is not the bus.
function shellPid(shell) {
  const out = execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(shell.child.pid)], { encoding: 'utf8' });
  const line = out.split('\n').find((l) => / morvane/.test(l));
  assert.ok(line, `no shell process under ${shell.child.pid}: ${out}`);
  return Number(line.trim().split(/\s+/)[0]);
}

// The size of the shown window with this title, as the X server has it.
function shownSize(title) {
  const out = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  for (const line of out.split('\n')) {
    const m = line.match(/^\s+0x[0-9a-f]+ "((?:[^"\\]|\\.)*)":.*?\s(\d+)x(\d+)[+-]/);
    if (m && m[1] === title && !(m[2] === '10' && m[3] === '10')) return { width: Number(m[2]), height: Number(m[3]) };
  }
  return null;
}

for (const signal of ['SIGTERM', 'SIGHUP']) {
  test(`${signal} ends the shell as an exit request that writes the window state`, async () => {
    const shell = startShell(product);
    try {
      // The program's 10x10 leader window carries the title from the start;
      // the main window itself is up only once it has its size.
      await waitFor('the shown main window', () => shownSize('Morvane'));
      process.kill(shellPid(shell), signal);
      const { code } = await shell.exited;
      assert.equal(code, 0, shell.stderr());
      assert.deepEqual(shellLines(shell.stderr()), []);
      assert.ok(existsSync(stateFile(shell.home)), 'the window state was written');
      const state = JSON.parse(readFileSync(stateFile(shell.home), 'utf8'));
      assert.equal(state.main.width, 1100);
      assert.equal(state.main.height, 820);
      assert.ok(!existsSync(stateFile(shell.home) + '.tmp'), 'no temporary file is left');
    } finally {
      await shell.stop();
    }
  });
}

test('a remembered size larger than the screen is held to the monitor', async () => {
  const huge = 2147483647;
  const shell = startShell(product, [], {
    prepare(home) {
      mkdirSync(join(home, '.local/share/com.morvane.desktop'), { recursive: true });
      writeFileSync(stateFile(home), JSON.stringify({
        main: { width: huge, height: huge, x: huge, y: -5, maximized: false, visible: true, decorated: true, fullscreen: false },
      }));
      // A write that a crash cut short left its temporary file behind.
      writeFileSync(stateFile(home) + '.tmp', '{"main":{"width":');
    },
  });
  try {
    await waitForTitle((t) => t === 'Morvane');
    // The test's X screen is 1600 x 1200 and has no window manager, so the
    // work area is the whole screen.
    // The window may be shown before its size settles; a window that is not
    // held to the screen never fits.
    let last = null;
    const size = await waitFor('the main window within the screen', () => {
      last = shownSize('Morvane');
      return last && last.width <= 1600 && last.height <= 1200 ? last : null;
    }, 20000).catch(() => last);
    assert.deepEqual(size, { width: 1600, height: 1200 });
  } finally {
    await shell.stop();
  }
});

test('without a display the shell says so in its own one line', () => {
  const bare = { ...process.env };
  delete bare.DISPLAY;
  delete bare.WAYLAND_DISPLAY;
  for (const [env, display] of [[bare, 'DISPLAY'], [{ ...bare, DISPLAY: ':4711' }, '":4711"']]) {
    const run = spawnSync('dbus-run-session', ['--', product], { env, encoding: 'utf8', timeout: 30000 });
    assert.equal(run.status, 1, run.stderr);
    const lines = shellLines(run.stderr);
    assert.equal(lines.length, 1, run.stderr);
    assert.ok(lines[0].startsWith('Morvane konnte nicht starten: '), run.stderr);
    assert.ok(lines[0].includes(display), run.stderr);
  }
});
