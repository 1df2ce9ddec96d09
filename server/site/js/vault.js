// Reads the original bytes of a protected file (docs/protected-file-format.md)
// from ranges of its stored copy: header checks, the key from HKDF-SHA-256,
// segments opened with AES-256-GCM. A segment's bytes are handed out only once
// the whole segment verified. Runs in the service worker; WebCrypto only.

const MAGIC = 'UTOVAULT';
const FIXED_HEADER = 87;
const MAX_METADATA = 65536;
const TAG = 16;
// The first read brings the header and, behind it, the first segment of a file of the usual
// segment size (512 KiB); the end of the file, with its last segment, is read alongside.
// Opening a file so takes one round trip instead of two, what the player waits for first.
const FIRST_READ = 4096 + 512 * 1024 + TAG;
const END_READ = 512 * 1024 + TAG;

export class VaultError extends Error {}

const subtle = globalThis.crypto.subtle;
const utf8 = new TextEncoder();

function equalBytes(a, b) {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i++) diff |= a[i] ^ b[i];
  return diff === 0;
}

export class VaultFile {
  // `readRange(first, last, signal)` gives bytes first..last (inclusive) of the
  // stored file and its total size: {bytes: Uint8Array, total}; `readRange(-n)`
  // its last n bytes (all of a shorter file) and where they start: {bytes, total,
  // first}. A reader of
  // segments hands out no byte before the last segment verified: that proves
  // the header authentic and the end of the file in place.
  static async open(readRange, key) {
    const file = await VaultFile.read(readRange);
    await file.useKey(key);
    return file;
  }

  // The file with its header read and checked, before its key is known: its
  // segments can be read meanwhile, and open once useKey's key is there.
  static async read(readRange) {
    const file = new VaultFile();
    file.readRange = readRange;
    // Without it the last segment is read on its own.
    file.end = readRange(-END_READ).catch(() => null);
    await file.readHeader();
    return file;
  }

  // `key` (see deriveKey) or a promise of it; segments wait for it to open.
  useKey(key) {
    this.keyed = Promise.resolve(key).then((given) => this.deriveKey(given));
    this.keyed.catch(() => {}); // a wrong key is told by each segment that waits for it
    return this.keyed;
  }

  async readHeader() {
    const head = await this.readRange(0, FIRST_READ - 1);
    const b = head.bytes;
    if (head.total < FIXED_HEADER || b.length < FIXED_HEADER) throw new VaultError('不是受保护的文件（太短）');
    if (new TextDecoder().decode(b.subarray(0, 8)) !== MAGIC) throw new VaultError('不是受保护的文件（标识不符）');
    if (b[8] !== 1) throw new VaultError(`不支持的受保护文件版本 ${b[8]}`);
    const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
    const headerSize = view.getUint32(12);
    const metadataSize = view.getUint32(83);
    if (metadataSize > MAX_METADATA || headerSize !== 119 + metadataSize)
      throw new VaultError('文件头已损坏（长度不一致）');
    if (head.total < headerSize) throw new VaultError('文件头不完整');
    const header = headerSize <= b.length ? b.subarray(0, headerSize) : (await this.readRange(0, headerSize - 1)).bytes;
    if (header.length !== headerSize) throw new VaultError('文件头不完整');
    const digest = header.subarray(FIXED_HEADER + metadataSize, headerSize);
    const computed = new Uint8Array(await subtle.digest('SHA-256', header.subarray(0, FIXED_HEADER + metadataSize)));
    if (!equalBytes(computed, digest)) throw new VaultError('文件头已损坏（校验和不符）');
    const generation = header[9];
    if ((generation !== 1 && generation !== 2) || view.getUint16(10) !== 0)
      throw new VaultError('不支持的受保护文件（未知的代或标志）');
    const segmentSize = view.getUint32(16);
    const size = view.getUint32(20) * 2 ** 32 + view.getUint32(24);
    if (segmentSize < 4096 || segmentSize > 64 * 2 ** 20 || size > Number.MAX_SAFE_INTEGER - 2 ** 40)
      throw new VaultError('文件头已损坏（大小不正确）');
    const count = size === 0 ? 1 : Math.ceil(size / segmentSize);
    if (count > 2 ** 32) throw new VaultError('文件头已损坏（大小不正确）');
    const expected = headerSize + size + TAG * count;
    if (head.total < expected) throw new VaultError(`受保护的文件不完整（缺少 ${expected - head.total} 字节）`);
    if (head.total > expected) throw new VaultError(`受保护的文件末尾多出 ${head.total - expected} 字节`);
    this.generation = generation;
    this.headerSize = headerSize;
    this.segmentSize = segmentSize;
    this.size = size;
    this.count = count;
    this.salt = header.slice(28, 60);
    this.noncePrefix = header.slice(60, 67);
    this.keyCheck = header.slice(67, 83);
    this.digest = digest.slice();
    this.total = head.total;
    // Sealed segments an early read brought, for their first reads (each once): {index: bytes}.
    this.early = new Map();
    this.keep(0, { bytes: b, first: 0, total: head.total });
  }

  keep(i, read) {
    const start = this.segmentStart(i) - read.first;
    const end = start + this.plainSize(i) + TAG;
    if (start >= 0 && end <= read.bytes.length) this.early.set(i, read.bytes.subarray(start, end));
  }

  segmentStart(i) {
    return this.headerSize + i * (this.segmentSize + TAG);
  }

  // The content key as its text (the publisher's player), or as a non-extractable HKDF key that
  // a viewer's licence was unwrapped into.
  async deriveKey(key) {
    if (!key) throw new VaultError('没有内容密钥');
    const hkdf = { name: 'HKDF', hash: 'SHA-256', salt: this.salt, info: utf8.encode(`UTOVAULT v1 generation ${this.generation}`) };
    if (typeof key !== 'string') {
      // The segment keys are derived straight into keys no script can read; the key check, which
      // needs the derived bytes, is left to the verification of the first and last segments.
      this.key = await subtle.deriveKey(hkdf, key, { name: 'AES-GCM', length: 256 }, false, ['decrypt']);
      this.stream = await subtle.deriveKey(hkdf, key, { name: 'AES-CTR', length: 256 }, false, ['decrypt']);
      return;
    }
    const material = await subtle.importKey('raw', utf8.encode(key), 'HKDF', false, ['deriveBits']);
    const okm = new Uint8Array(await subtle.deriveBits(hkdf, material, 48 * 8));
    if (!equalBytes(okm.subarray(32, 48), this.keyCheck)) throw new VaultError('内容密钥与这个文件不符');
    this.key = await subtle.importKey('raw', okm.subarray(0, 32), 'AES-GCM', false, ['decrypt']);
    // GCM's keystream is AES-CTR from the nonce with the counter at 2: once a segment's sealed bytes
    // verified, any part of them is opened with the same key as CTR, without the whole segment.
    this.stream = await subtle.importKey('raw', okm.subarray(0, 32), 'AES-CTR', false, ['decrypt']);
  }

  // Sealed bytes of segment i, as stored.
  async readSegment(i, signal) {
    if (i === this.count - 1 && this.end) {
      const end = await this.end;
      this.end = null;
      if (end && end.total === this.total) this.keep(i, end);
    }
    const early = this.early.get(i);
    if (early) {
      this.early.delete(i);
      return early;
    }
    const start = this.segmentStart(i);
    const sealed = await this.readRange(start, start + this.plainSize(i) + TAG - 1, signal);
    if (sealed.bytes.length !== this.plainSize(i) + TAG) throw new VaultError('服务器返回的数据长度不符');
    return sealed.bytes;
  }

  nonce(i) {
    const nonce = new Uint8Array(12);
    nonce.set(this.noncePrefix);
    new DataView(nonce.buffer).setUint32(7, i);
    nonce[11] = i === this.count - 1 ? 1 : 0;
    return nonce;
  }

  // Original bytes of segment i from its sealed bytes, verified.
  async openSegment(i, sealed) {
    await this.keyed;
    try {
      const opened = await subtle.decrypt(
        { name: 'AES-GCM', iv: this.nonce(i), additionalData: this.digest, tagLength: 128 }, this.key, sealed);
      return new Uint8Array(opened);
    } catch {
      throw new VaultError(`第 ${i + 1} 段（共 ${this.count} 段）校验失败：文件已被修改或损坏，已停止播放。`);
    }
  }

  // Original bytes from..to (exclusive) of segment i, from sealed bytes that
  // openSegment verified and nobody changed since: unverified bytes must never come here.
  async openPart(i, sealed, from, to) {
    const block = Math.floor(from / 16);
    const counter = new Uint8Array(16);
    counter.set(this.nonce(i));
    new DataView(counter.buffer).setUint32(12, 2 + block);
    const opened = await subtle.decrypt(
      { name: 'AES-CTR', counter, length: 32 }, this.stream, sealed.subarray(block * 16, to));
    return new Uint8Array(opened, from - block * 16);
  }

  plainSize(i) {
    return i === this.count - 1 ? this.size - i * this.segmentSize : this.segmentSize;
  }
}
