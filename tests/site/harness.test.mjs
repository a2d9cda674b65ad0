// The harness's waits on the processes it starts: one that ends while the harness waits on it fails
// the wait at once, saying how it ended (a wait that ran out would say "timed out").
import assert from 'node:assert/strict';
import {chmodSync, mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {test} from 'node:test';

import {startService} from './harness.mjs';

test('a service that ends before its start line fails the start, saying how it ended', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'vemmick-harness-'));
  t.after(() => rmSync(dir, {recursive: true, force: true}));
  const rows = [
    ['by exit', 'echo "cannot open the database" >&2; exit 3',
      /the service ended \(exit code 3\) while waiting for its start line: cannot open the database/],
    ['by signal', 'kill -ABRT $$', /the service ended \(signal SIGABRT\) while waiting for its start line/],
  ];
  for (const [how, script, message] of rows) {
    const service = join(dir, 'service');
    writeFileSync(service, `#!/bin/sh\n${script}\n`);
    chmodSync(service, 0o755);
    process.env.VEMMICKD = service;
    await assert.rejects(startService(), message, how);
  }
});
