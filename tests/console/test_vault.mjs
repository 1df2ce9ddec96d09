// The console's worker opens parts of a verified segment (server/site/js/vault.js,
// openPart) without opening the whole segment again: every part must be the same
// bytes the whole segment opens to, wherever it starts and ends, in the last
// segment (whose nonce differs) as in the others; and a segment that was altered
// opens to nothing. A file whose header was changed, or that was cut short or
// extended, is refused when it is opened, each with its own reason. Every segment
// read opens to the original, whether it came with the first read (the header's)
// or the read of the file's end, or on its own, read again or from a store that
// cannot give a file's end by its length alone.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { VaultError, VaultFile } from '../../server/site/js/vault.js';
import { KEY, layout, protectedFile, rangeOf } from './protected.mjs';

const subtle = globalThis.crypto.subtle;
const utf8 = new TextEncoder();
const SEGMENT = 4096;
const COUNT = 3;

// A file's key state as its header and key give it, and its segments sealed as the writer seals them.
async function sealedFile() {
  const file = Object.create(VaultFile.prototype);
  file.generation = 2;
  file.salt = crypto.getRandomValues(new Uint8Array(32));
  file.noncePrefix = crypto.getRandomValues(new Uint8Array(7));
  file.digest = crypto.getRandomValues(new Uint8Array(32));
  file.segmentSize = SEGMENT;
  file.count = COUNT;
  file.size = SEGMENT * (COUNT - 1) + 1000;
  const keyText = 'a content key';
  const material = await subtle.importKey('raw', utf8.encode(keyText), 'HKDF', false, ['deriveBits']);
  const okm = new Uint8Array(await subtle.deriveBits(
    { name: 'HKDF', hash: 'SHA-256', salt: file.salt, info: utf8.encode('UTOVAULT v1 generation 2') }, material, 384));
  file.keyCheck = okm.slice(32, 48);
  await file.deriveKey(keyText);
  const sealing = await subtle.importKey('raw', okm.subarray(0, 32), 'AES-GCM', false, ['encrypt']);
  const plain = [];
  const sealed = [];
  for (let i = 0; i < COUNT; i++) {
    plain.push(crypto.getRandomValues(new Uint8Array(file.plainSize(i))));
    const nonce = new Uint8Array(12);
    nonce.set(file.noncePrefix);
    new DataView(nonce.buffer).setUint32(7, i);
    nonce[11] = i === COUNT - 1 ? 1 : 0;
    sealed.push(new Uint8Array(await subtle.encrypt(
      { name: 'AES-GCM', iv: nonce, additionalData: file.digest, tagLength: 128 }, sealing, plain[i])));
  }
  return { file, plain, sealed };
}

test('every part of a segment is the same bytes as the segment opened whole', async () => {
  const { file, plain, sealed } = await sealedFile();
  const parts = [[0, SEGMENT], [0, 1], [5, 17], [16, 32], [15, 16], [1000, 4000], [SEGMENT - 1, SEGMENT]];
  for (let i = 0; i < COUNT; i++) {
    assert.deepEqual(await file.openSegment(i, sealed[i]), plain[i]);
    for (const [from, to] of parts) {
      const end = Math.min(to, file.plainSize(i));
      if (from >= end) continue;
      assert.deepEqual(await file.openPart(i, sealed[i], from, end), plain[i].subarray(from, end), `segment ${i}, ${from}..${end}`);
    }
  }
});

test('an altered segment, or one in the place of another, does not open', async () => {
  const { file, sealed } = await sealedFile();
  const altered = sealed[1].slice();
  altered[100] ^= 1;
  await assert.rejects(file.openSegment(1, altered), VaultError);
  await assert.rejects(file.openSegment(1, sealed[0]), VaultError);
  await assert.rejects(file.openSegment(COUNT - 1, sealed[0]), VaultError);
});

test('a changed header, a file cut short or one longer than its header says is refused with its reason', async () => {
  const { plain, stored } = protectedFile(1300000);
  const { headerSize, count, segmentStart } = layout(stored);
  assert.equal(count, 3);
  const changed = (at) => {
    const copy = stored.slice();
    copy[at] ^= 0x01;
    return copy;
  };
  const longer = new Uint8Array(stored.length + 1);
  longer.set(stored);
  const cases = [
    ['intact', stored, null],
    ['a byte of the salt changed', changed(30), '文件头已损坏（校验和不符）'],
    ['a byte of the metadata changed', changed(87), '文件头已损坏（校验和不符）'],
    ['a byte of the header digest changed', changed(headerSize - 1), '文件头已损坏（校验和不符）'],
    ['cut by one byte', stored.slice(0, -1), '受保护的文件不完整（缺少 1 字节）'],
    ['cut before the last segment', stored.slice(0, segmentStart(count - 1)),
      `受保护的文件不完整（缺少 ${stored.length - segmentStart(count - 1)} 字节）`],
    ['one byte more', longer, '受保护的文件末尾多出 1 字节'],
    ['cut inside the header', stored.slice(0, headerSize - 1), '文件头不完整'],
    ['shorter than any header', stored.slice(0, 50), '不是受保护的文件（太短）'],
  ];
  for (const [name, bytes, reason] of cases) {
    if (!reason) {
      const file = await VaultFile.open(rangeOf(bytes), KEY);
      assert.equal(file.size, plain.length, name);
      continue;
    }
    await assert.rejects(VaultFile.open(rangeOf(bytes), KEY),
      (error) => error instanceof VaultError && error.message === reason, name);
  }
});

test('every segment opens to the original, from the first reads or on its own', async (t) => {
  const { plain, stored } = protectedFile(1300000);
  const { segmentSize, count } = layout(stored);
  const whole = rangeOf(stored);
  const readers = [
    ['the header and the end read first', whole],
    ['a store that cannot read the end alone', async (first, last) => {
      if (first < 0) throw new VaultError('无法读取视频文件（HTTP 416）');
      return whole(first, last);
    }],
  ];
  for (const [name, reader] of readers) {
    await t.test(name, async () => {
      const file = await VaultFile.open(reader, KEY);
      for (const i of [count - 1, 0, 1, 0, count - 1]) {
        const opened = await file.openSegment(i, await file.readSegment(i));
        assert.deepEqual(opened, plain.subarray(i * segmentSize, i * segmentSize + file.plainSize(i)), `segment ${i}`);
      }
    });
  }
});
