// A licence's wrapped key opened on this device (docs/protocol.md, "The wrapped
// key"): ECDH between the device's private key and the licence's own public
// key, HKDF-SHA-256, AES-256-GCM. Every step takes and gives keys no script can
// read: the content key becomes a non-extractable HKDF key, from which the
// service worker derives the segment keys, and never exists as bytes here.
const subtle = globalThis.crypto.subtle;
const utf8 = new TextEncoder();

export const SCHEME = 'P-256 HKDF-SHA-256 AES-256-GCM v1';
const INFO = 'UTO licence key v1';

export class LicenceError extends Error {}

export function fromBase64(text) {
  const binary = atob(String(text ?? ''));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

export function toBase64(bytes) {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

// The licence's `key` member opened with the device's key pair, bound to `video`:
// an HKDF key of the video's content key.
export async function unwrapContentKey(wrapped, video, device) {
  if (!wrapped || wrapped.scheme !== SCHEME) throw new LicenceError('播放许可的格式不受支持，请刷新页面后重试。');
  let ephemeral, nonce, sealed;
  try {
    ephemeral = fromBase64(wrapped.ephemeral_key);
    nonce = fromBase64(wrapped.nonce);
    sealed = fromBase64(wrapped.sealed);
  } catch {
    throw new LicenceError('播放许可已损坏，请重新开始播放。');
  }
  const devicePublic = new Uint8Array(await subtle.exportKey('raw', device.publicKey));
  const peer = await subtle.importKey('raw', ephemeral, { name: 'ECDH', namedCurve: 'P-256' }, false, []);
  const shared = await subtle.deriveKey({ name: 'ECDH', public: peer }, device.privateKey, 'HKDF', false, ['deriveKey']);
  const salt = new Uint8Array(ephemeral.length + devicePublic.length);
  salt.set(ephemeral);
  salt.set(devicePublic, ephemeral.length);
  const wrapping = await subtle.deriveKey({ name: 'HKDF', hash: 'SHA-256', salt, info: utf8.encode(INFO) }, shared,
    { name: 'AES-GCM', length: 256 }, false, ['unwrapKey']);
  try {
    return await subtle.unwrapKey('raw', sealed, wrapping, { name: 'AES-GCM', iv: nonce, additionalData: utf8.encode(video) },
      'HKDF', false, ['deriveKey']);
  } catch {
    throw new LicenceError('播放许可不属于这台设备，请重新开始播放。');
  }
}
