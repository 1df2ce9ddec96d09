// The console's service worker (server/site/sw.js) answering the player's
// requests for /play/<id>, in Node with the browser's surroundings stood in
// (its scope, the page that tells what an id plays, the network to the stored
// copy): no byte of a segment reaches the player before the last segment of
// the file verified, since only that proves the header authentic and the file
// whole. The read of the last segment is held back until the segment the reply
// needs has verified and everything that set going has run; then the reply
// must still have opened nothing. Let go intact, the bytes come; altered, the
// reply fails without one byte and the page is told why. The page may tell the
// worker of an id before its key is there: the file is read meanwhile, and
// nothing opens before the key comes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setImmediate as turn } from 'node:timers/promises';
import { VaultFile } from '../../server/site/js/vault.js';
import { KEY, layout, protectedFile } from './protected.mjs';

const ORIGIN = 'https://console.example';
const SOURCE = 'https://store.example/upload/lesson.uto6';

// The worker asks the page what an id plays and gives up on an answer after a
// few seconds; those timers must not keep Node running once the tests end.
const setTimer = globalThis.setTimeout;
globalThis.setTimeout = (...args) => setTimer(...args).unref();

const listeners = {};
const told = [];
// What the page answers when the worker asks what an id plays.
let described = { source: SOURCE, key: KEY, mime: 'video/webm' };
const page = {
  postMessage(message, ports) {
    if (message.type !== 'describe') return told.push(message);
    ports[0].postMessage(described);
    ports[0].close();
  },
};
globalThis.self = {
  location: { origin: ORIGIN },
  addEventListener: (type, listener) => { listeners[type] = listener; },
  skipWaiting() {},
  clients: { claim: async () => {}, matchAll: async () => [page] },
};

// The stored copy, with the read that brings byte `held.from` kept back until `held.release()`.
let stored = null;
let held = null;
const reads = []; // [first, last] of each read of the stored copy
globalThis.fetch = async (url, init) => {
  assert.equal(url, SOURCE);
  const [, a, b, suffix] = /^bytes=(?:(\d+)-(\d+)|-(\d+))$/.exec(init.headers.Range);
  const first = suffix ? Math.max(0, stored.length - Number(suffix)) : Number(a);
  const last = suffix ? stored.length - 1 : Math.min(Number(b), stored.length - 1);
  reads.push([first, last]);
  if (held && first <= held.from && held.from <= last) await held.gate;
  return new Response(stored.slice(first, last + 1),
    { status: 206, headers: { 'Content-Range': `bytes ${first}-${last}/${stored.length}` } });
};

// What the worker opened, and when, file by file: segments as they verified, parts of
// them as they were opened. A test looks only at the files opened since it began (`mark`,
// the count of files then): one of the test before may still verify a segment it read ahead.
const files = [];
const read = VaultFile.read;
VaultFile.read = async (...args) => {
  const file = await read.apply(VaultFile, args);
  file.seen = { verified: new Set(), opened: [] };
  files.push(file);
  return file;
};
let onVerified = () => {};
const openSegment = VaultFile.prototype.openSegment;
VaultFile.prototype.openSegment = async function (i, sealed) {
  const plain = await openSegment.call(this, i, sealed);
  this.seen.verified.add(i);
  onVerified(this, i);
  return plain;
};
const openPart = VaultFile.prototype.openPart;
VaultFile.prototype.openPart = function (i, ...rest) {
  this.seen.opened.push({ segment: i, endVerified: this.seen.verified.has(this.count - 1) });
  return openPart.call(this, i, ...rest);
};
function since(mark) {
  const mine = files.slice(mark);
  return { verified: new Set(mine.flatMap((file) => [...file.seen.verified])), opened: mine.flatMap((file) => file.seen.opened) };
}

await import('../../server/site/sw.js');

const { plain, stored: intact } = protectedFile(1300000);
const { segmentSize, count, segmentStart } = layout(intact);

function play(id, range) {
  let reply = null;
  listeners.fetch({
    request: new Request(`${ORIGIN}/play/${id}`, { headers: { Range: range } }),
    respondWith: (answer) => { reply = answer; },
  });
  return reply;
}

// Plays `range` of `bytes` with the last segment held back until the segment
// the reply needs verified; what came of the first read once it was let go, and the parts opened.
async function playHeld(id, bytes, range, needed) {
  stored = bytes;
  const mark = files.length;
  let release;
  held = { from: segmentStart(count - 1), gate: new Promise((resolve) => { release = resolve; }) };
  const ready = new Promise((resolve) => {
    onVerified = (file, i) => files.indexOf(file) >= mark && i === needed && resolve();
  });
  const reply = await play(id, range);
  assert.equal(reply.status, 206);
  const reading = reply.body.getReader().read();
  await ready;
  // Everything the verification set going runs before the next turn of the loop.
  await turn();
  await turn();
  assert.equal(since(mark).verified.has(count - 1), false);
  assert.deepEqual(since(mark).opened, [], 'a part was opened before the last segment verified');
  release();
  const outcome = await reading.then((read) => ({ read }), (error) => ({ error }));
  listeners.message({ data: { type: 'close', id } });
  return { ...outcome, opened: since(mark).opened };
}

test('no byte is handed out before the last segment verified', async (t) => {
  for (const [name, from] of [['from the start', 0], ['from inside the second segment', segmentSize + 1000]]) {
    await t.test(name, async () => {
      const { read, error, opened } = await playHeld(`intact-${from}`, intact, `bytes=${from}-`, Math.floor(from / segmentSize));
      assert.equal(error, undefined);
      assert.ok(read.value.length > 0);
      assert.deepEqual(read.value, plain.subarray(from, from + read.value.length));
      assert.ok(opened.every((part) => part.endVerified));
    });
  }
});

test('an altered last segment ends the reply without one byte, and the page is told', async () => {
  const altered = intact.slice();
  altered[segmentStart(count - 1) + 10] ^= 0x01;
  told.length = 0;
  const { read, error, opened } = await playHeld('altered', altered, 'bytes=0-', 0);
  assert.equal(read, undefined);
  assert.ok(error);
  assert.deepEqual(opened, []);
  assert.deepEqual(told.map((m) => [m.type, m.id]), [['error', 'altered']]);
  assert.match(told[0].message, /校验失败/);
});

test('the page asking why a read failed gets the reason, until the id is closed', async () => {
  const altered = intact.slice();
  altered[segmentStart(count - 1) + 10] ^= 0x01;
  stored = altered;
  held = null;
  const reply = await play('asked', 'bytes=0-');
  await assert.rejects(reply.body.getReader().read());
  const ask = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = (event) => { channel.port1.close(); resolve(event.data); };
    listeners.message({ data: { type: 'failure', id: 'asked' }, ports: [channel.port2] });
  });
  assert.match(await ask(), /校验失败/);
  listeners.message({ data: { type: 'close', id: 'asked' } });
  assert.equal(await ask(), null);
});

test('an id told before its key: the file is read meanwhile, and opens only with the key', async (t) => {
  const cases = [
    // The page's message, before the player's first request.
    ['told by the page', 'told', (id) => listeners.message({ data: { type: 'open', id, source: SOURCE, mime: 'video/webm' } })],
    // A worker that restarted hears of the id from the player, and the page has no key yet to describe.
    ['asked of the page', 'asked', () => { described = { source: SOURCE, key: null, mime: 'video/webm' }; }],
  ];
  for (const [name, id, tell] of cases) {
    for (const [key, outcome] of [[KEY, 'plays'], ['another key', '内容密钥与这个文件不符']]) {
      await t.test(`${name}, ${outcome}`, async () => {
        const playing = `${id}-${key.length}`;
        stored = intact;
        held = null;
        const mark = files.length;
        reads.length = 0;
        told.length = 0;
        tell(playing);
        const reply = await play(playing, 'bytes=0-');
        assert.equal(reply.status, 206);
        const reading = reply.body.getReader().read().then((read) => ({ read }), (error) => ({ error }));
        // The header, the whole first segment and the whole last one.
        const needed = [0, segmentStart(1) - 1, segmentStart(count - 1), intact.length - 1];
        const wanted = () => needed.every((at) => reads.some(([first, last]) => first <= at && at <= last));
        for (let i = 0; i < 20 && !wanted(); i++) await turn();
        assert.ok(wanted(), `the header, the first and the last segment read before the key: ${reads}`);
        await turn();
        assert.equal(since(mark).verified.size, 0, 'a segment opened before the key came');
        listeners.message({ data: { type: 'key', id: playing, key } });
        const { read, error } = await reading;
        listeners.message({ data: { type: 'close', id: playing } });
        described = { source: SOURCE, key: KEY, mime: 'video/webm' };
        if (outcome === 'plays') {
          assert.equal(error, undefined);
          assert.deepEqual(read.value, plain.subarray(0, read.value.length));
        } else {
          assert.ok(error);
          assert.deepEqual(since(mark).opened, []);
          assert.deepEqual(told.map((m) => [m.type, m.message]), [['error', outcome]]);
        }
      });
    }
  }
});
