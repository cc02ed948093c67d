// A system-wide install updated through the real administrator prompt: the
// installed folders belong to root, the update runs as a user who may not
// write beside them, its temporary folder lies on a tmpfs, and pkexec asks a
// private polkit whose rule allows some folders and refuses the others. Needs
// root to set up the private system bus and rule; CI runs as root.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  chmodSync, copyFileSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import { dirname, join, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from './lib.mjs';

const withPolkit = join(dirname(fileURLToPath(import.meta.url)), '../support/with-private-polkit');
const isRoot = process.getuid && process.getuid() === 0;

// Root runs a helper only from folders that root alone may change, all the
// way up; the sticky /tmp is writable by everyone, so the installs lie below
// /run, which belongs to root on any Linux system.
const base = '/run';
function rootOnly(path) {
  for (let p = path; ; p = dirname(p)) {
    const st = lstatSync(p);
    if (!st.isDirectory() || st.uid !== 0 || (st.mode & 0o022) !== 0) return false;
    if (p === sep) return true;
  }
}

test('the administrator path with the real pkexec: allowed installs as root, refused changes nothing',
  { skip: !isRoot ? 'needs root to set up a private system bus and polkit rule'
    : !existsSync(base) || !rootOnly(base) ? `${base} is not root's alone` : false }, () => {
    const root = mkdtempSync(join(base, 'mv-admin-'));
    try {
      chmodSync(root, 0o755);
      // The helper of the test build trusts the end-to-end tests' key, which
      // the user signs with; the product's helper trusts only the product's.
      const helper = join(build, 'tests/e2e/morvane-swap-helper-e2e');
      const keys = join(root, 'keys');
      mkdirSync(keys);
      for (const name of ['key.pub', 'key.sec']) {
        copyFileSync(join(build, 'tests/e2e/update-key', name), join(keys, name));
        chmodSync(join(keys, name), 0o644);
      }
      for (const kind of ['allowed/lib', 'allowed/tampered', 'refused/lib']) {
        const installed = join(root, kind, 'morvane');
        mkdirSync(installed, { recursive: true });
        writeFileSync(join(installed, 'morvane'), 'old program', { mode: 0o755 });
        copyFileSync(helper, join(installed, 'morvane-swap-helper'));
      }
      copyFileSync(helper, join(root, 'morvane-swap-helper'));
      // What a killed helper left beside the installed folder, holding a
      // folder nobody may enter: the next run sweeps it.
      const leftover = join(root, 'allowed/lib/.morvane-update-0123456789ab');
      mkdirSync(join(leftover, 'new/closed'), { recursive: true });
      writeFileSync(join(leftover, 'new/closed/file'), 'x');
      chmodSync(join(leftover, 'new/closed'), 0);
      // The test program runs from here, so that the user can reach it
      // wherever the build folder lies.
      const testProgram = join(root, 'update_admin_test');
      copyFileSync(join(build, 'tests/gtk/update_admin_test'), testProgram);
      chmodSync(testProgram, 0o755);
      const run = spawnSync(withPolkit, ['nobody', testProgram], {
        env: { ...process.env, MV_ADMIN_ROOT: root, MV_ADMIN_KEYS: keys, MV_POLKIT_TIMEOUT: '120' },
        encoding: 'utf8',
        timeout: 150000,
      });
      assert.notEqual(run.status, 77, `set-up missing: ${run.stderr}`);
      assert.equal(run.status, 0, run.stdout + run.stderr);
      assert.match(run.stdout, /\[  PASSED  \] 4 tests/, 'every case ran, none skipped');
      // What root sees afterwards: the new version, root's, and the
      // refused folder as it was.
      const allowed = join(root, 'allowed/lib/morvane');
      assert.equal(readFileSync(join(allowed, 'morvane'), 'utf8'), 'new program');
      assert.equal(statSync(join(allowed, 'morvane')).uid, 0);
      assert.equal(statSync(allowed).uid, 0);
      assert.equal(readFileSync(join(root, 'refused/lib/morvane/morvane'), 'utf8'), 'old program');
      assert.equal(existsSync(leftover), false, 'the killed helper\'s folder is left');
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
