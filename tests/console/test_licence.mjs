// The viewer's page opens a licence's wrapped key (server/site/watch/js/licence.js)
// as docs/protocol.md says, with WebCrypto: the test vector, computed with
// another implementation of the construction and wrapped by the server's code
// in tst_licencewrap, opens to a key that derives what the content key
// derives; with another device's key, another video or an altered byte it does not open.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { LicenceError, SCHEME, toBase64, unwrapContentKey } from '../../server/site/watch/js/licence.js';

const vector = JSON.parse(readFileSync(new URL('../server/data/licence-vector.json', import.meta.url)));
const subtle = globalThis.crypto.subtle;
const hex = (text) => Uint8Array.from(text.match(/../g), (pair) => parseInt(pair, 16));
const url64 = (bytes) => toBase64(bytes).replaceAll('+', '-').replaceAll('/', '_').replace(/=+$/, '');

async function device(privateHex, publicHex) {
  const point = hex(publicHex);
  const jwk = { kty: 'EC', crv: 'P-256', d: url64(hex(privateHex)), x: url64(point.slice(1, 33)), y: url64(point.slice(33)) };
  return {
    privateKey: await subtle.importKey('jwk', jwk, { name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveKey']),
    publicKey: await subtle.importKey('raw', point, { name: 'ECDH', namedCurve: 'P-256' }, true, []),
  };
}

const wrapped = {
  scheme: SCHEME, ephemeral_key: toBase64(hex(vector.ephemeral_public)), nonce: toBase64(hex(vector.nonce)),
  sealed: toBase64(hex(vector.sealed)),
};

// What an HKDF key derives for a protected file, as bytes a test may compare.
async function derived(key) {
  const params = { name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(32).fill(7), info: new TextEncoder().encode('test') };
  const out = await subtle.deriveKey(params, key, { name: 'HMAC', hash: 'SHA-256', length: 256 }, true, ['sign']);
  return new Uint8Array(await subtle.exportKey('raw', out));
}

test('the vector opens on its device to the content key, which no script can read', async () => {
  const key = await unwrapContentKey(wrapped, vector.video_uuid, await device(vector.device_private, vector.device_public));
  assert.equal(key.algorithm.name, 'HKDF');
  assert.equal(key.extractable, false);
  await assert.rejects(subtle.exportKey('raw', key));
  const known = await subtle.importKey('raw', new TextEncoder().encode(vector.content_key), 'HKDF', false, ['deriveKey']);
  assert.deepEqual(await derived(key), await derived(known));
});

test('another device, another video, an altered byte or another scheme open nothing', async () => {
  const own = await device(vector.device_private, vector.device_public);
  const other = await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveKey']);
  await assert.rejects(unwrapContentKey(wrapped, vector.video_uuid, other), LicenceError);
  await assert.rejects(unwrapContentKey(wrapped, 'another video', own), LicenceError);
  const altered = hex(vector.sealed);
  altered[5] ^= 1;
  await assert.rejects(unwrapContentKey({ ...wrapped, sealed: toBase64(altered) }, vector.video_uuid, own), LicenceError);
  await assert.rejects(unwrapContentKey({ ...wrapped, scheme: 'plain' }, vector.video_uuid, own), LicenceError);
  await assert.rejects(unwrapContentKey({ ...wrapped, nonce: '***' }, vector.video_uuid, own), LicenceError);
});
