// The asset origin in the real engine: the content policy the engine
// receives and enforces, and the index page as the answer to every path that
// names no file. One shell serves all three checks; its main window opens
// the other two windows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startShell, waitForTitle, build } from './lib.mjs';

let shell;
before(() => {
  shell = startShell(join(build, 'tests/e2e/morvane-e2e-assets'));
});
after(async () => {
  await shell.stop();
});

test('pages carry the ten-directive policy with the hashes of the bundled scripts; a missing script is the index page', async () => {
  assert.equal(await waitForTitle((t) => t.startsWith('E2E main')), 'E2E main ok');
});

test("a page's own hashed inline script runs; an injected script and an inline handler are refused", async () => {
  assert.equal(await waitForTitle((t) => t.startsWith('E2E inline')),
    'E2E inline own=1 injected=0 handler=0 refused=script-src-attr,script-src-elem');
});

test('a path that names no file shows the index page under that path', async () => {
  assert.equal(await waitForTitle((t) => t.startsWith('E2E fallback')), 'E2E fallback /gibt/es/nicht index');
});
