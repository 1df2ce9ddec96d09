// A protected video played through the service worker (/sw.js): the page tells
// the worker, when it asks, what an id plays (the stored copy, the key, the
// type); the worker reads, verifies and decrypts the segments for the video
// element and reports what goes wrong. The key stays in this page's memory
// while its video plays and is dropped when it stops.
const playing = new Map(); // id -> {source, key, mime}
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

async function worker() {
  if (!('serviceWorker' in navigator)) throw new Error('这个浏览器不能在网页中播放加密视频。');
  listen();
  await navigator.serviceWorker.register('/sw.js', { type: 'module', scope: '/' });
  await navigator.serviceWorker.ready;
  if (!navigator.serviceWorker.controller) {
    await new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve, { once: true }));
  }
  return navigator.serviceWorker.controller;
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
  // stopped or started anew while the worker got ready, which then plays nothing.
  async start(what) {
    this.stop();
    const started = this.starts;
    await worker();
    if (started !== this.starts) return false;
    this.id = crypto.randomUUID();
    playing.set(this.id, what);
    failures.set(this.id, this.failed);
    this.video.src = `/play/${this.id}`;
    await this.video.play().catch(() => {});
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
