// This browser profile's device key: an ECDH P-256 key pair made once with
// WebCrypto, its private key non-extractable, kept in IndexedDB (the only thing
// these pages keep there). The server knows the device by its public key.
import { toBase64 } from './licence.js';

const DATABASE = 'uto-watch';
const STORE = 'device';

function opened() {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(DATABASE, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(STORE);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function inStore(db, mode, work) {
  return new Promise((resolve, reject) => {
    const tx = db.transaction(STORE, mode);
    const request = work(tx.objectStore(STORE));
    tx.oncomplete = () => resolve(request.result);
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error);
  });
}

let device = null;

// {privateKey, publicKey, publicBase64, label}
export async function deviceKey() {
  if (device) return device;
  let pair;
  try {
    const db = await opened();
    pair = await inStore(db, 'readonly', (store) => store.get('pair'));
    if (!pair) {
      pair = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveKey']);
      await inStore(db, 'readwrite', (store) => store.put(pair, 'pair'));
    }
    db.close();
  } catch {
    throw new Error('这个浏览器不能保存播放所需的设备密钥（请关闭无痕模式后重试）。');
  }
  const raw = new Uint8Array(await crypto.subtle.exportKey('raw', pair.publicKey));
  device = { privateKey: pair.privateKey, publicKey: pair.publicKey, publicBase64: toBase64(raw), label: label() };
  return device;
}

// A name for the device in the publisher's list: the browser and the system.
function label() {
  const agent = navigator.userAgent;
  const browser = /Edg\//.test(agent) ? 'Edge' : /Firefox\//.test(agent) ? 'Firefox'
    : /Chrom(e|ium)\//.test(agent) ? 'Chrome' : /Safari\//.test(agent) ? 'Safari' : '浏览器';
  const system = /Android/.test(agent) ? 'Android' : /iPhone|iPad/.test(agent) ? 'iOS'
    : /Windows/.test(agent) ? 'Windows' : /Mac OS X/.test(agent) ? 'macOS' : /Linux/.test(agent) ? 'Linux' : '';
  return system ? `${browser} · ${system}` : browser;
}
