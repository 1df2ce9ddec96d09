// 播放: the content key comes from the course server with the owner's token;
// the service worker reads and decrypts the protected file for the video
// element. The key stays in this tab's memory while its video is open.
import { call } from './api.js';
import { byId } from './dom.js';

const playing = new Map(); // id -> {source, key, mime}
let current = '';

const MIME = { mp4: 'video/mp4', m4v: 'video/mp4', mov: 'video/mp4', webm: 'video/webm', mkv: 'video/webm', ogv: 'video/ogg' };

function mimeOf(name) {
  const match = /\.([A-Za-z0-9]+)(?:\.uto[56])?$/.exec(String(name ?? ''));
  return MIME[match?.[1]?.toLowerCase()] ?? 'video/mp4';
}

async function worker() {
  if (!('serviceWorker' in navigator)) throw new Error('这个浏览器不能在网页中播放加密视频。');
  await navigator.serviceWorker.register('/sw.js', { type: 'module', scope: '/' });
  await navigator.serviceWorker.ready;
  if (!navigator.serviceWorker.controller) {
    await new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve, { once: true }));
  }
  return navigator.serviceWorker.controller;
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

function showError(message) {
  byId('player-error').textContent = message;
  const video = byId('video');
  video.pause();
  video.removeAttribute('src');
  video.load();
}

export function setUpPlayer() {
  if ('serviceWorker' in navigator) {
    navigator.serviceWorker.addEventListener('message', (event) => {
      const data = event.data ?? {};
      if (data.type === 'describe') {
        event.ports[0]?.postMessage(playing.get(data.id) ?? null);
      } else if (data.type === 'error' && data.id === current) {
        showError(String(data.message));
      }
    });
  }
  byId('video').addEventListener('error', async () => {
    const id = current;
    if (!id || byId('player-error').textContent) return;
    // A failed read makes the element fail before the worker's message saying
    // why arrives; the worker is asked, so that the reason is what shows.
    const reason = await workerFailure(id);
    if (id === current && !byId('player-error').textContent) showError(reason ?? '播放失败：无法读取视频文件。');
  });
  byId('player-close').addEventListener('click', closePlayer);
  byId('player').addEventListener('close', closePlayer);
}

export function closePlayer() {
  const video = byId('video');
  video.pause();
  video.removeAttribute('src');
  video.load();
  if (current) {
    playing.delete(current);
    navigator.serviceWorker?.controller?.postMessage({ type: 'close', id: current });
  }
  current = '';
  if (byId('player').open) byId('player').close();
}

export function closeAll() {
  closePlayer();
  playing.clear();
}

export async function play(file, accountId) {
  closePlayer();
  byId('player-title').textContent = String(file.name ?? '');
  byId('player-error').textContent = '';
  byId('player').showModal();
  try {
    const key = await call('/api/crypt_key', {
      busi_id: accountId, busi_tag: 2019, video_uuid: String(file.uuid ?? ''),
    });
    if (typeof key.crypt_key !== 'string' || !key.crypt_key) throw new Error('服务器没有给出内容密钥，请稍后重试。');
    await worker();
    const id = crypto.randomUUID();
    playing.set(id, {
      source: `/upload/${encodeURIComponent(file.upload_key)}`, key: key.crypt_key, mime: mimeOf(file.name),
    });
    current = id;
    const video = byId('video');
    video.src = `/play/${id}`;
    await video.play().catch(() => {});
  } catch (error) {
    showError(error.message || '播放失败');
  }
}
