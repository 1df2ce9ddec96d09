// The order in which the console's worker reads segments (server/site/js/segments.js),
// against a file whose reads finish when the test says: what a reply waits for is read
// first and alone, one segment is read ahead after it, reads ahead are abandoned for a
// seek, a dropped reply's read is abandoned, and nothing is read once closed. What a
// reply gets and what stays in memory are the sealed bytes, and only once they verified.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Segments } from '../../server/site/js/segments.js';

function fakeFile(count) {
  const file = {
    count,
    log: [],
    arriving: new Map(), // index -> finish()
    readSegment(i, signal) {
      file.log.push(`read ${i}`);
      return new Promise((resolve, reject) => {
        file.arriving.set(i, () => resolve(new Uint8Array([i])));
        signal.addEventListener('abort', () => {
          file.log.push(`abandon ${i}`);
          reject(new DOMException('abandoned', 'AbortError'));
        });
      });
    },
    altered: new Set(),
    async openSegment(i, sealed) {
      if (file.altered.has(i)) throw new Error(`segment ${i} does not verify`);
      return new Uint8Array([100 + i]); // what it opens to, which nobody may keep
    },
    async arrive(...indexes) {
      for (const i of indexes) file.arriving.get(i)();
      await settle();
    },
  };
  return file;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function opened(count = 10) {
  const file = fakeFile(count);
  const segments = new Segments(file);
  return { file, segments };
}

test('the first reply: its segment beside the last one, then one read ahead after it', async () => {
  const { file, segments } = opened();
  const reply = segments.wait(0);
  await settle();
  assert.deepEqual(file.log, ['read 9', 'read 0']);
  await file.arrive(9, 0);
  assert.deepEqual(file.log, ['read 9', 'read 0', 'read 1']);
  assert.deepEqual([...(await reply.promise)], [0]);
  assert.equal(await segments.endVerified, true);
});

test('a seek abandons the read ahead and reads its own segment alone', async () => {
  const { file, segments } = opened();
  segments.wait(0);
  await file.arrive(9, 0);
  const seek = segments.wait(5);
  await settle();
  assert.deepEqual(file.log.slice(2), ['read 1', 'abandon 1', 'read 5']);
  await file.arrive(5);
  assert.deepEqual(file.log.slice(5), ['read 6']);
  assert.deepEqual([...(await seek.promise)], [5]);
});

test('a read a reply waits for is kept through a seek, and abandoned once the reply drops it', async () => {
  const { file, segments } = opened();
  segments.wait(0);
  await file.arrive(9, 0);
  const waiting = segments.wait(1); // the read ahead, now waited for
  waiting.promise.catch(() => {});
  segments.wait(5);
  await settle();
  assert.ok(!file.log.includes('abandon 1'), file.log.join(', '));
  waiting.release();
  await settle();
  assert.ok(file.log.includes('abandon 1'), file.log.join(', '));
  await assert.rejects(waiting.promise, { name: 'AbortError' });
});

test('segments in memory are handed out again without a read', async () => {
  const { file, segments } = opened();
  segments.wait(0);
  await file.arrive(9, 0);
  await file.arrive(1);
  const reads = file.log.length;
  assert.deepEqual([...(await segments.wait(0).promise)], [0]);
  assert.deepEqual([...(await segments.wait(9).promise)], [9]);
  assert.equal(file.log.slice(reads).filter((line) => line === 'read 0' || line === 'read 9').length, 0);
});

test('closing abandons what is on its way and reads nothing more', async () => {
  const { file, segments } = opened();
  segments.wait(0);
  await file.arrive(9, 0);
  segments.close();
  await settle();
  assert.ok(file.log.includes('abandon 1'));
  assert.deepEqual(file.log.filter((line) => line.startsWith('read')), ['read 9', 'read 0', 'read 1']);
});

test('replies get the sealed bytes once they verified; a segment that does not verify goes to no reply', async () => {
  const { file, segments } = opened();
  file.altered.add(5);
  const first = segments.wait(0);
  await file.arrive(9, 0);
  assert.deepEqual([...(await first.promise)], [0]); // sealed, not what it opened to
  const altered = segments.wait(5);
  await file.arrive(5);
  await assert.rejects(altered.promise, /does not verify/);
  assert.ok(!segments.entries.has(5));
  for (const i of [0, 9]) assert.deepEqual([...(await segments.entries.get(i).promise)], [i]);
});
