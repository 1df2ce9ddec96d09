// Protected files for the console's worker tests, made by the project's own
// writer (utovault from UTO_BIN_DIR) from random bytes, and a reader of their
// ranges as the worker's reader of the stored copy answers.
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const KEY = 'a content key of the tests';

// {plain, stored}: the original bytes and the protected file, as Uint8Arrays.
export function protectedFile(size) {
  const dir = mkdtempSync(join(tmpdir(), 'uto-console-js-'));
  try {
    const plain = new Uint8Array(randomBytes(size));
    writeFileSync(join(dir, 'plain'), plain);
    const run = spawnSync(join(process.env.UTO_BIN_DIR ?? '', 'utovault'),
      ['encrypt', '--in', join(dir, 'plain'), '--out', join(dir, 'sealed')],
      { env: { ...process.env, UTOVAULT_KEY: KEY }, encoding: 'utf8' });
    if (run.status !== 0) throw new Error(`utovault encrypt failed: ${run.error ?? run.stderr}`);
    return { plain, stored: new Uint8Array(readFileSync(join(dir, 'sealed'))) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The header's numbers a test needs to find the segments.
export function layout(stored) {
  const view = new DataView(stored.buffer, stored.byteOffset, stored.byteLength);
  const headerSize = view.getUint32(12);
  const segmentSize = view.getUint32(16);
  const size = view.getUint32(20) * 2 ** 32 + view.getUint32(24);
  const count = Math.max(1, Math.ceil(size / segmentSize));
  return { headerSize, segmentSize, size, count, segmentStart: (i) => headerSize + i * (segmentSize + 16) };
}

// As the worker's reader: bytes first..last, or with a negative `first` the last -first bytes.
export function rangeOf(bytes) {
  return async (first, last) => {
    const start = first < 0 ? Math.max(0, bytes.length + first) : first;
    const end = first < 0 ? bytes.length - 1 : Math.min(last, bytes.length - 1);
    return { bytes: bytes.slice(start, end + 1), total: bytes.length, first: start };
  };
}
