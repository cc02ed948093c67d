// A system-wide install updated through the real administrator prompt: the
// installed folders belong to root, the update runs as a user who may not
// write beside them, its temporary folder lies on a tmpfs, and pkexec asks a
// private polkit whose rule allows one folder and refuses the other. Needs
// root to set up the private system bus and rule; CI runs as root.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from './lib.mjs';

const withPolkit = join(dirname(fileURLToPath(import.meta.url)), '../support/with-private-polkit');
const isRoot = process.getuid && process.getuid() === 0;

test('the administrator path with the real pkexec: allowed installs as root, refused changes nothing',
  { skip: isRoot ? false : 'needs root to set up a private system bus and polkit rule' }, () => {
    const root = mkdtempSync(join(tmpdir(), 'mv-admin-'));
    try {
      chmodSync(root, 0o755);
      for (const kind of ['allowed', 'refused']) {
        const installed = join(root, kind, 'lib/morvane');
        mkdirSync(installed, { recursive: true });
        writeFileSync(join(installed, 'morvane'), 'old program', { mode: 0o755 });
        copyFileSync(join(build, 'src/morvane-swap-helper'), join(installed, 'morvane-swap-helper'));
      }
      const run = spawnSync(withPolkit, ['nobody', join(build, 'tests/gtk/update_admin_test')], {
        env: { ...process.env, MV_ADMIN_ROOT: root, MV_POLKIT_TIMEOUT: '120' },
        encoding: 'utf8',
        timeout: 150000,
      });
      assert.notEqual(run.status, 77, `set-up missing: ${run.stderr}`);
      assert.equal(run.status, 0, run.stdout + run.stderr);
      assert.match(run.stdout, /\[  PASSED  \] 2 tests/, 'both cases ran, none skipped');
      // What root sees afterwards: the new version, root's, and the
      // refused folder as it was.
      const allowed = join(root, 'allowed/lib/morvane');
      assert.equal(readFileSync(join(allowed, 'morvane'), 'utf8'), 'new program');
      assert.equal(statSync(join(allowed, 'morvane')).uid, 0);
      assert.equal(statSync(allowed).uid, 0);
      assert.equal(readFileSync(join(root, 'refused/lib/morvane/morvane'), 'utf8'), 'old program');
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
