// 设置: the account's rules for its viewers (devices per viewer, streams at
// once, a licence's length, the watermark's text and opacity), the E点 left,
// and the address where viewers sign in.
import { call } from './api.js';
import { byId } from './dom.js';

const FIELDS = { device_limit: 'settings-devices', streams: 'settings-streams', licence_seconds: 'settings-licence',
  watermark_text: 'settings-watermark', watermark_opacity: 'settings-opacity' };

function fill(settings) {
  for (const [key, id] of Object.entries(FIELDS)) byId(id).value = settings?.[key] ?? '';
}

export function setUpSettings(pointsChanged) {
  byId('settings-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    byId('settings-error').textContent = '';
    byId('settings-note').textContent = '';
    const body = {};
    for (const [key, id] of Object.entries(FIELDS)) body[key] = key === 'watermark_text' ? byId(id).value.trim() : Number(byId(id).value);
    try {
      fill((await call('/api/viewers/settings/set', body)).settings);
      byId('settings-note').textContent = '已保存。新的设置在学员下一次获取或续期播放许可时生效。';
      pointsChanged();
    } catch (error) {
      byId('settings-error').textContent = error.message;
    }
  });
}

export async function showSettings(accountName) {
  byId('settings-error').textContent = '';
  byId('settings-note').textContent = '';
  const link = `${location.origin}/watch/?p=${encodeURIComponent(accountName)}`;
  byId('watch-link').textContent = link;
  byId('watch-link').href = link;
  try {
    const data = await call('/api/viewers/settings');
    fill(data.settings);
    byId('settings-default').textContent = String(data.licence_seconds_default ?? '');
    byId('settings-points').textContent = String(data.points_left ?? '');
  } catch (error) {
    byId('settings-error').textContent = error.message;
  }
}

// The E点 left, for the title bar after a grant or a redemption spent one.
export async function pointsLeft() {
  return Number((await call('/api/viewers/settings')).points_left) || 0;
}
