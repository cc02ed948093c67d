// How the real shell starts and ends: signals and the window state they must
// not lose, a remembered window held to the screen, and a start without a
// display.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startShell, waitFor, waitForTitle, windowTitles, pageTitle, shownSize, build, quietBusConfig } from './lib.mjs';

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

const fixture = join(build, 'tests/e2e/morvane-e2e');
const remembered = (width, height) =>
  ({ width, height, x: 0, y: 0, maximized: false, visible: true, decorated: true, fullscreen: false });
const withState = (states) => (home) => {
  mkdirSync(join(home, '.local/share/com.morvane.desktop'), { recursive: true });
  writeFileSync(stateFile(home), JSON.stringify(states));
};

// Ends the shell as the desktop would and answers the window state it wrote.
async function stateAfterSigterm(shell) {
  process.kill(shellPid(shell), 'SIGTERM');
  const { code } = await shell.exited;
  assert.equal(code, 0, shell.stderr());
  return JSON.parse(readFileSync(stateFile(shell.home), 'utf8'));
}

test('a remembered size comes back as the same page size, and never below the least size', async () => {
  for (const [width, height, page] of [[900, 700, '900x700'], [100, 100, '380x560']]) {
    const shell = startShell(fixture, [], { prepare: withState({ main: remembered(width, height) }) });
    try {
      assert.equal(await pageTitle('E2E main', `E2E main null ok ${page}`), `E2E main null ok ${page}`);
      const state = await stateAfterSigterm(shell);
      assert.equal(`${state.main.width}x${state.main.height}`, page, 'the page size is what is remembered');
    } finally {
      await shell.stop();
    }
  }
});

// A window manager on the test's X server, as a plain desktop has one:
// openbox holds a window that is too large to the work area, frame
// included. Answers a function that ends it.
async function startWindowManager() {
  const manager = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  const ended = new Promise((resolve) => manager.on('exit', resolve));
  await waitFor('the window manager', () => {
    try {
      return /window id/.test(execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }));
    } catch {
      return false;
    }
  }, 20000);
  return async () => {
    manager.kill('SIGTERM');
    await ended;
  };
}

for (const manager of ['no window manager', 'openbox']) {
  test(`a screen that holds the window smaller at scale 2 does not shrink it for the next start (${manager})`, async () => {
    const stopManager = manager === 'openbox' ? await startWindowManager() : async () => {};
    try {
      // The test's 1600 x 1200 screen at scale 2 is 800 x 600 logical points.
      const small = startShell(fixture, [], { env: { GDK_SCALE: '2' } });
      let state;
      try {
        for (const role of ['E2E main', 'E2E secondary']) {
          const pattern = new RegExp(`^${role} \\S+ ok (\\d+)x(\\d+)$`);
          const held = await waitFor(`${role} held to the screen`, () => windowTitles().find((t) => {
            const m = pattern.exec(t);
            return m && Number(m[1]) <= 800 && Number(m[2]) <= 600;
          }), 30000).catch(() => windowTitles().join(' | '));
          assert.match(held, pattern);
        }
        state = await stateAfterSigterm(small);
      } finally {
        await small.stop();
      }
      assert.deepEqual([state.main.width, state.main.height], [1100, 820]);
      assert.deepEqual([state['w-e2e-zwei'].width, state['w-e2e-zwei'].height], [820, 860]);

      const large = startShell(fixture, [], { prepare: withState(state) });
      try {
        assert.equal(await pageTitle('E2E main', 'E2E main null ok 1100x820'), 'E2E main null ok 1100x820');
        assert.equal(await pageTitle('E2E secondary', 'E2E secondary e2e-zwei ok 820x860'),
          'E2E secondary e2e-zwei ok 820x860');
      } finally {
        await large.stop();
      }
    } finally {
      await stopManager();
    }
  });
}

test('without a display the shell says so in its own one line', () => {
  const bare = { ...process.env };
  delete bare.DISPLAY;
  delete bare.WAYLAND_DISPLAY;
  for (const [env, display] of [[bare, 'DISPLAY'], [{ ...bare, DISPLAY: ':4711' }, '":4711"']]) {
    const run = spawnSync('dbus-run-session', [`--config-file=${quietBusConfig}`, '--', product], { env, encoding: 'utf8', timeout: 30000 });
    assert.equal(run.status, 1, run.stderr);
    const lines = shellLines(run.stderr);
    assert.equal(lines.length, 1, run.stderr);
    assert.ok(lines[0].startsWith('Morvane konnte nicht starten: '), run.stderr);
    assert.ok(lines[0].includes(display), run.stderr);
  }
});
