// A protected video played through the service worker (/sw.js): the page tells
// the worker what an id plays (the stored copy, the type, and the key once it
// is there; again when the worker asks, after it restarted); the worker reads,
// verifies and decrypts the segments for the video element and reports what
// goes wrong. The key stays in this page's memory while its video plays and is
// dropped when it stops. The worker is registered when the page loads, so that
// the first 播放 does not wait for it to start.
const playing = new Map(); // id -> {source, mime, key: the key once it is there}
const failures = new Map(); // id -> (message) => void
let listening = false;

function listen() {
  if (listening || !('serviceWorker' in navigator)) return;
  listening = true;
  navigator.serviceWorker.addEventListener('message', (event) => {
    const data = event.data ?? {};
    if (data.type === 'describe') event.ports[0]?.postMessage(playing.get(data.id) ?? null);
    else if (data.type === 'error') failures.get(data.id)?.(String(data.message));
  });
}

let controlled = null; // the promise of this page's worker, asked for once

function worker() {
  if (!('serviceWorker' in navigator)) return Promise.reject(new Error('这个浏览器不能在网页中播放加密视频。'));
  listen();
  controlled ??= control().catch((error) => {
    controlled = null;
    throw error;
  });
  return controlled;
}

async function control() {
  const registration = await navigator.serviceWorker.register('/sw.js', { type: 'module', scope: '/' });
  await navigator.serviceWorker.ready;
  if (navigator.serviceWorker.controller) return;
  const taken = new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve, { once: true }));
  // A worker that runs already took the pages open when it started, not this one
  // (loaded past it by a reload that bypassed it): it is asked to.
  registration.active?.postMessage({ type: 'claim' });
  await taken;
}

export const MIME = { mp4: 'video/mp4', m4v: 'video/mp4', mov: 'video/mp4', webm: 'video/webm', mkv: 'video/webm', ogv: 'video/ogg' };

export function mimeOf(name) {
  const match = /\.([A-Za-z0-9]+)(?:\.uto[56])?$/.exec(String(name ?? ''));
  return MIME[match?.[1]?.toLowerCase()] ?? 'video/mp4';
}

// Why the worker's last read for `id` failed; null when it knows of none.
function workerFailure(id) {
  const controller = navigator.serviceWorker?.controller;
  if (!controller) return Promise.resolve(null);
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = (event) => resolve(typeof event.data === 'string' ? event.data : null);
    setTimeout(() => resolve(null), 2000);
    controller.postMessage({ type: 'failure', id }, [channel.port2]);
  });
}

export class Playback {
  // `failed(message)` hears what could not be played: the worker's reason.
  constructor(video, failed) {
    this.video = video;
    this.failed = failed;
    this.id = '';
    this.starts = 0; // a start that finds it changed when its worker is ready was overtaken
    worker().catch(() => {}); // start() says why it cannot play
    video.addEventListener('error', async () => {
      const id = this.id;
      if (!id) return;
      // A failed read makes the element fail before the worker's message saying
      // why arrives; the worker is asked, so that the reason is what shows.
      const reason = await workerFailure(id);
      if (id === this.id) this.failed(reason ?? '播放失败：无法读取视频文件。');
    });
  }

  // Points the video element at `what` ({source, key, mime}) and starts it; false when it was
  // stopped or started anew while the worker got ready or the key came, which then plays
  // nothing. The key may be a promise: the worker reads the file's first segments meanwhile.
  // Rejects when the key does (for a start still current).
  async start(what) {
    this.stop();
    const started = this.starts;
    const key = Promise.resolve(what.key);
    key.catch(() => {}); // the await below hands its failure on
    await worker();
    if (started !== this.starts) return false;
    const id = crypto.randomUUID();
    const entry = { source: what.source, mime: what.mime, key: null };
    this.id = id;
    playing.set(id, entry);
    failures.set(id, this.failed);
    navigator.serviceWorker.controller?.postMessage({ type: 'open', id, source: entry.source, mime: entry.mime });
    this.video.src = `/play/${id}`;
    const begun = this.video.play().catch(() => {});
    let given;
    try {
      given = await key;
    } catch (error) {
      if (this.id !== id) return false;
      throw error;
    }
    if (this.id !== id) return false;
    entry.key = given;
    navigator.serviceWorker.controller?.postMessage({ type: 'key', id, key: given });
    await begun;
    return true;
  }

  // Stops the video, forgets its key and lets the worker drop what it holds.
  stop() {
    this.starts++;
    this.video.pause();
    this.video.removeAttribute('src');
    this.video.load();
    if (!this.id) return;
    playing.delete(this.id);
    failures.delete(this.id);
    navigator.serviceWorker?.controller?.postMessage({ type: 'close', id: this.id });
    this.id = '';
  }

  get active() {
    return this.id !== '';
  }
}

export function stopAll() {
  playing.clear();
  failures.clear();
}
