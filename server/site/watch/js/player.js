// The viewer's player: a licence for the video and this device, its key opened
// into keys no script can read, the video played through the service worker,
// the licence renewed while it plays, and the watermark over the picture. A
// refused renewal stops the video at once with the reason and what to do.
import { ApiError } from '/js/api.js';
import { byId } from '/js/dom.js';
import { Playback, mimeOf } from '/js/playback.js';
import { deviceKey } from './device.js';
import { unwrapContentKey } from './licence.js';
import { call } from './session.js';
import { Watermark } from './watermark.js';

// A renewal that did not reach the server is tried again this often, as long as the licence lasts.
const RETRY_MS = 3000;

// What a viewer can do about each refusal, by its HTTP status and text.
function hintFor(error) {
  const text = String(error?.message ?? '');
  if (error?.status === 409) return ['另一台设备开始播放后，这里就停止了。如需在这台设备上继续观看，请点击下面的按钮（另一台设备随后会停止）。', '在这台设备上播放'];
  if (text.includes('设备上限')) return ['请在已经登录过的设备上观看，或请课程发布者移除不再使用的设备。', ''];
  if (text.includes('移除')) return ['课程发布者移除了这台设备。请在其他设备上观看，或联系课程发布者。', ''];
  if (text.includes('到期') || text.includes('收回') || text.includes('权限')) return ['请返回「我的课程」查看有效期，或使用新的授权码开通。', ''];
  if (text.includes('停用')) return ['', ''];
  if (error?.status === 0 || error?.status >= 500) return ['请检查网络连接后重新播放。', '重新播放'];
  return ['', '重新播放'];
}

// Tells the server a licence of this device is over, with the seconds watched since its last renewal.
function end(licence, video, seconds) {
  deviceKey().then((device) => call('/api/watch/licence/end', {
    video_uuid: video, licence_id: licence?.id, device_key: device.publicBase64, seconds,
  })).catch(() => {});
}

export class ViewerPlayer {
  // `signedOut(error)` hears that the server no longer takes the session (a new password, the
  // session's end): the page goes back to the sign-in rather than offering to play again.
  constructor(signedOut) {
    this.signedOut = signedOut;
    this.video = byId('video');
    this.screen = byId('screen');
    this.playback = new Playback(this.video, (message) => this.stop({ message, status: -1 }));
    this.file = null;
    this.licence = null;
    this.watched = 0;
    // Counts the player's closings: a start or renewal still waiting for the server when the
    // player closed (the viewer went back, or chose another video) finds it changed and lets go.
    this.run = 0;
    byId('play-here').addEventListener('click', () => this.file && this.start(this.file));
    byId('full-screen').addEventListener('click', () => this.fullScreen());
    this.video.addEventListener('dblclick', (event) => {
      event.preventDefault();
      this.fullScreen();
    });
    // Full screen takes the player's box with the watermark, never the bare video.
    document.addEventListener('fullscreenchange', () => {
      if (document.fullscreenElement === this.video) document.exitFullscreen().catch(() => {});
    });
  }

  fullScreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else this.screen.requestFullscreen().catch(() => {});
  }

  async start(file) {
    this.close();
    const run = this.run;
    this.file = file;
    byId('player-title').textContent = String(file.name ?? '');
    byId('stopped').hidden = true;
    try {
      // The worker reads the file while the licence and its key come.
      const licensed = this.licensed(file, run);
      const source = `/upload/${encodeURIComponent(file.upload_key)}`;
      const key = licensed.then((given) => given.key);
      if (!(await this.playback.start({ source, key, mime: mimeOf(file.name) })) || run !== this.run) return;
      const { data } = await licensed;
      this.watermark = new Watermark(this.screen, data.watermark, () => this.stop({
        message: '水印被遮挡，已停止播放。', status: -2,
      }));
      this.watermark.start();
      this.ticker = setInterval(() => this.tick(), 1000);
    } catch (error) {
      if (run === this.run) this.stop(error);
    }
  }

  // The licence for `file` on this device and its key opened: {data, key}. It fails when the
  // player closed meanwhile (the licence is then over already), which its start lets go.
  async licensed(file, run) {
    const device = await deviceKey();
    const data = await this.ask(device, run);
    if (!data) throw new Error('播放已结束');
    return { data, key: await unwrapContentKey(data.licence?.key, String(file.uuid ?? ''), device) };
  }

  // A new licence for the file on this device; null when the player closed meanwhile, and the
  // licence is ended at once rather than left counting as a stream.
  async ask(device, run) {
    const video = String(this.file.uuid ?? '');
    const data = await call('/api/watch/licence', { video_uuid: video, device_key: device.publicBase64, device_label: device.label });
    if (run !== this.run) {
      end(data.licence, video, 0);
      return null;
    }
    this.take(data.licence);
    return data;
  }

  take(licence) {
    this.licence = licence;
    const renewIn = Math.max(1, Number(licence?.renew_in) || 1);
    // Measured on this computer's clock from now, whatever its time of day says.
    this.deadline = performance.now() + 2 * renewIn * 1000;
    clearTimeout(this.renewer);
    this.renewer = setTimeout(() => this.renew(), renewIn * 1000);
  }

  tick() {
    if (!this.video.paused && !this.video.ended && this.video.readyState >= 2) this.watched++;
    if (performance.now() > this.deadline)
      this.stop({ message: '网络连接中断，播放许可已过期，已停止播放。', status: 0 });
  }

  async renew() {
    const run = this.run;
    const device = await deviceKey();
    if (!this.licence || run !== this.run) return;
    const seconds = this.watched;
    try {
      const data = await call('/api/watch/licence/renew', {
        video_uuid: String(this.file.uuid ?? ''), licence_id: this.licence.id, device_key: device.publicBase64, seconds,
      });
      if (run !== this.run) return;
      this.watched -= seconds;
      this.take({ ...data.licence, key: undefined });
    } catch (error) {
      if (run !== this.run) return;
      if (!(error instanceof ApiError) || error.status === 0 || error.status >= 500) {
        this.renewer = setTimeout(() => this.renew(), RETRY_MS);
      } else if (error.status === 410) {
        // It ran out before its renewal came (the computer slept): a new one, for the same key.
        try {
          this.watched -= seconds;
          await this.ask(device, run);
        } catch (again) {
          if (run === this.run) this.stop(again);
        }
      } else {
        this.stop(error);
      }
    }
  }

  // Stops at once and says why (a refused licence is over on the server already).
  stop(error) {
    this.close();
    if (error instanceof ApiError && error.status === 401) return void this.signedOut(error);
    const [hint, action] = error?.status === -2 ? ['请关闭浏览器的开发者工具或扩展后重新播放。', '重新播放'] : hintFor(error);
    byId('stopped-message').textContent = String(error?.message || '播放失败');
    byId('stopped-hint').textContent = hint;
    byId('play-here').textContent = action;
    byId('play-here').hidden = !action;
    byId('stopped').hidden = false;
  }

  halt() {
    clearTimeout(this.renewer);
    clearInterval(this.ticker);
    this.watermark?.stop();
    this.watermark = null;
    this.playback.stop();
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  }

  // The viewer left the player: the licence ends and no longer counts as a stream.
  close() {
    const [licence, video, seconds] = [this.licence, String(this.file?.uuid ?? ''), this.watched];
    this.run++;
    this.halt();
    this.licence = null;
    this.watched = 0;
    if (licence) end(licence, video, seconds);
  }
}
