// The page reaches the shell: the bridge and the framework's invoke carry
// calls through the command channel, its gate and the dispatcher of the real
// shell, and the page sees the answers. A document of another origin inside
// a shell window, and a call with the wrong invoke key, get nothing run.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { build, startShell, waitForTitle, windowTitles } from './lib.mjs';

// Records every window title seen while the shell runs, so a title that
// was set only for a moment is still caught.
function watchTitles(intervalMs = 50) {
  const seen = new Set();
  const look = () => { for (const t of windowTitles()) seen.add(t); };
  const timer = setInterval(look, intervalMs);
  return { seen, stop() { clearInterval(timer); look(); } };
}

describe('the bridge in the real engine', () => {
  let shell;
  let watch;
  before(() => {
    watch = watchTitles();
    shell = startShell(join(build, 'tests/e2e/morvane-e2e-bridge'));
  });
  after(async () => {
    watch.stop();
    await shell.stop();
  });

  test('commands answer the page: wrong types and names are rejected with their texts', async () => {
    const main = await waitForTitle((t) => t.startsWith('E2E main') && t !== 'E2E main running');
    assert.equal(main, 'E2E main ok');
  });

  test('openWindow opens a secondary window whose page sets its own title and reads it back', async () => {
    const title = await waitForTitle((t) => t.startsWith('E2E secondary zwei') && !t.endsWith('asking'));
    assert.equal(title, 'E2E secondary zwei ok');
  });

  test('calls of one turn travel as one batch: one answer each, in order, within the bounds', async () => {
    const title = await waitForTitle((t) => t.startsWith('E2E batch'), 60000);
    assert.equal(title, 'E2E batch ok');
  });

  test('a frame of another origin is refused before anything runs, and wrong keys get no answer', async () => {
    const probes = await waitForTitle((t) => t.startsWith('E2E probes'));
    assert.equal(
      probes,
      'E2E probes key:no answer frame:bare 400 Command set_title not allowed by ACL keyless:no answer query:refused',
    );
    // The probes ran in the main window after it reported; its title stays.
    await waitForTitle((t) => t === 'E2E secondary zwei ok');
    assert.ok(windowTitles().includes('E2E main ok'));
    for (const never of ['evil', 'wrongkey']) assert.ok(!watch.seen.has(never), `title ${never} was set`);
  });
});
