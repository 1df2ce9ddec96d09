// Answers the video element's requests for /play/<id> with the original bytes
// of a protected file, reading from the bandwidth server only the segments a
// range needs and decrypting them here. Only sealed segments stay in memory;
// what a reply decrypts goes to the player and is not kept. No cache, no database.
import { Segments } from './js/segments.js';
import { VaultError, VaultFile } from './js/vault.js';

// A reply opens what it sends in parts of this size: one that starts inside a segment
// opens only from there on, and the browser handles parts of this size much faster than
// a whole segment of a mebibyte or more.
const PART = 256 * 1024;
const streams = new Map(); // id -> {opening: Promise<{file, segments, mime}>, give(key)}
// Why the last read of an id failed, for the page to ask: the player's own error
// event may reach the page before this worker's message does.
const failures = new Map(); // id -> message

self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

self.addEventListener('message', (event) => {
  const { type, id } = event.data ?? {};
  if (type === 'open') {
    // The player's first request asks for the file's beginning (its container's header).
    if (!streams.has(id) && typeof event.data.source === 'string') open(id, () => Promise.resolve(event.data), 0);
  } else if (type === 'key') {
    if (isKey(event.data.key)) streams.get(id)?.give(event.data.key);
  } else if (type === 'close') {
    const closing = streams.get(id);
    streams.delete(id);
    failures.delete(id);
    closing?.opening.then(({ segments }) => segments.close(), () => {});
  } else if (type === 'claim') {
    // A page loaded past the worker (a reload that bypassed it) is taken when it asks.
    event.waitUntil(self.clients.claim());
  } else if (type === 'failure') {
    event.ports?.[0]?.postMessage(failures.get(event.data.id) ?? null);
  }
});

self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  if (url.origin !== self.location.origin || !url.pathname.startsWith('/play/')) return;
  event.respondWith(answer(event.request, url.pathname.slice('/play/'.length)));
});

async function tell(message) {
  for (const client of await self.clients.matchAll({ type: 'window' })) client.postMessage(message);
}

// The content key's text (the publisher's player) or a non-extractable key (a viewer's).
function isKey(key) {
  return typeof key === 'string' || key instanceof CryptoKey;
}

// The page that made the id says what it plays, with its key once that is there (else it
// comes in a message); asked when the worker hears of an id first from the player's request,
// which is the case after this worker restarted.
async function describe(id) {
  for (const client of await self.clients.matchAll({ type: 'window' })) {
    const answer = await new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = (event) => resolve(event.data);
      setTimeout(() => resolve(null), 5000);
      client.postMessage({ type: 'describe', id }, [channel.port2]);
    });
    if (answer && typeof answer.source === 'string') return answer;
  }
  throw new VaultError('播放已结束，请重新点击播放。');
}

// Reads bytes first..last of the stored copy, or with a negative `first` its last -first bytes.
function rangeReader(source) {
  return async (first, last, signal) => {
    const response = await fetch(source, {
      headers: { Range: first < 0 ? `bytes=${first}` : `bytes=${first}-${last}` },
      cache: 'no-store', credentials: 'omit', redirect: 'error', signal,
    });
    const match = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(response.headers.get('Content-Range') ?? '');
    const [start, end, total] = match ? match.slice(1).map(Number) : [];
    if (response.status !== 206 || !match || (first < 0 ? end !== total - 1 : start !== first)) {
      response.body?.cancel().catch(() => {}); // a server that sends the whole file instead
      throw new VaultError(`无法读取视频文件（HTTP ${response.status}）`);
    }
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (bytes.length !== end - start + 1) throw new VaultError('服务器返回的数据长度不符');
    return { bytes, total, first: start };
  };
}

// Opens what `described()` names for `id`: its header is read and its segments may be read
// (`first`, when given, at once) while its key is still on its way.
function open(id, described, first) {
  let give;
  const key = new Promise((resolve) => {
    give = resolve;
  });
  const opening = described().then(async (what) => {
    if (isKey(what.key)) give(what.key);
    const file = await VaultFile.read(rangeReader(what.source));
    file.useKey(key);
    const segments = new Segments(file);
    if (first !== undefined) segments.wait(first);
    return { file, segments, mime: what.mime || 'video/mp4' };
  });
  opening.catch(() => {
    if (streams.get(id)?.opening === opening) streams.delete(id);
  });
  streams.set(id, { opening, give });
}

function stream(id) {
  if (!streams.has(id)) open(id, () => describe(id));
  return streams.get(id).opening;
}

function failure(id, error) {
  const message = error instanceof VaultError ? error.message : '播放失败：无法读取视频文件。';
  failures.set(id, message);
  tell({ type: 'error', id, message });
  return message;
}

async function answer(request, id) {
  let opened;
  try {
    opened = await stream(id);
  } catch (error) {
    return new Response(failure(id, error), { status: 500, headers: { 'Content-Type': 'text/plain; charset=utf-8' } });
  }
  const { file, segments, mime } = opened;
  const size = file.size;
  const headers = { 'Content-Type': mime, 'Accept-Ranges': 'bytes', 'Cache-Control': 'no-store' };
  let first = 0;
  let last = size - 1;
  const range = request.headers.get('Range');
  const match = range ? /^bytes=(\d+)-(\d*)$/.exec(range.trim()) : null;
  if (match) {
    first = Number(match[1]);
    if (match[2] !== '') last = Math.min(Number(match[2]), size - 1);
    if (first >= size || last < first) {
      return new Response(null, { status: 416, headers: { 'Content-Range': `bytes */${size}` } });
    }
    headers['Content-Range'] = `bytes ${first}-${last}/${size}`;
  }
  headers['Content-Length'] = String(size === 0 ? 0 : last - first + 1);
  let next = first;
  // The player drops a reply when it seeks; a segment still on its way then goes nowhere.
  let cancelled = false;
  let waiting = null;
  const body = new ReadableStream({
    async pull(controller) {
      if (next > last) return controller.close();
      const index = Math.floor(next / file.segmentSize);
      let plain, from, to;
      try {
        waiting = segments.wait(index);
        const [sealed] = await Promise.all([waiting.promise, segments.endVerified]);
        waiting = null;
        if (cancelled) return;
        // The segment verified as a whole before it came here; the part that follows is opened from it.
        from = next - index * file.segmentSize;
        to = Math.min(file.plainSize(index), last - index * file.segmentSize + 1, (Math.floor(from / PART) + 1) * PART);
        plain = await file.openPart(index, sealed, from, to);
      } catch (error) {
        if (cancelled) return;
        failure(id, error);
        return controller.error(error);
      } finally {
        waiting = null;
      }
      if (cancelled) return;
      controller.enqueue(plain);
      next = index * file.segmentSize + to;
    },
    cancel() {
      cancelled = true;
      waiting?.release();
    },
  }, { highWaterMark: 0 });
  return new Response(size === 0 ? null : body, { status: match ? 206 : 200, headers });
}
