// 播放: the content key comes from the course server with the owner's token;
// the service worker reads and decrypts the protected file for the video
// element (playback.js).
import { call } from './api.js';
import { byId } from './dom.js';
import { Playback, mimeOf, stopAll } from './playback.js';

let playback = null;
let opened = 0; // a key that comes for a player closed or opened anew meanwhile plays nothing

function showError(message) {
  byId('player-error').textContent = message;
  playback?.stop();
}

export function setUpPlayer() {
  playback = new Playback(byId('video'), (message) => {
    if (!byId('player-error').textContent) showError(message);
  });
  byId('player-close').addEventListener('click', closePlayer);
  byId('player').addEventListener('close', closePlayer);
}

export function closePlayer() {
  playback?.stop();
  if (byId('player').open) byId('player').close();
}

export function closeAll() {
  closePlayer();
  stopAll();
}

export async function play(file, accountId) {
  closePlayer();
  const mine = ++opened;
  byId('player-title').textContent = String(file.name ?? '');
  byId('player-error').textContent = '';
  byId('player').showModal();
  try {
    const key = call('/api/crypt_key', {
      busi_id: accountId, busi_tag: 2019, video_uuid: String(file.uuid ?? ''),
    }).then((given) => {
      if (typeof given.crypt_key !== 'string' || !given.crypt_key) throw new Error('服务器没有给出内容密钥，请稍后重试。');
      return given.crypt_key;
    });
    // The worker reads the file while the key is on its way; a key that comes for a player
    // closed or opened anew meanwhile plays nothing (start lets it go).
    await playback.start({ source: `/upload/${encodeURIComponent(file.upload_key)}`, key, mime: mimeOf(file.name) });
  } catch (error) {
    if (mine === opened) showError(error.message || '播放失败');
  }
}
