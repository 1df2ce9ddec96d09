// 观看记录: every licence given or refused, by viewer, course and date, newest
// first and page by page, and the same as CSV.
import { call } from './api.js';
import { grantable, loadTree } from './catalogue.js';
import { byId, el } from './dom.js';
import { saveText } from './download.js';
import { endOfDay, startOfDay, timeText } from './format.js';

const REASONS = {
  viewer_disabled: '学员已停用', no_video: '视频不存在', revoked: '权限已收回', expired: '权限已到期',
  not_granted: '未授权', device_removed: '设备已移除', device_limit: '超过设备上限', taken_over: '其他设备开始播放',
  no_key: '视频未加密', licence_expired: '许可已过期', wrong_device: '设备不符', no_licence: '许可不存在', closed: '已关闭',
};
const PAGE = 100;
let rows = [];
let filter = {};

function minutes(seconds) {
  const n = Math.floor(Number(seconds) || 0);
  return n < 60 ? `${n} 秒` : `${Math.floor(n / 60)} 分 ${n % 60} 秒`;
}

function render() {
  const table = byId('record-table');
  table.replaceChildren(el('thead', {}, [el('tr', {}, ['时间', '学员', '课程', '视频', '设备', '地址', '结果', '观看时长', '结束']
    .map((title) => el('th', { text: title })))]));
  const body = el('tbody');
  for (const r of rows) {
    const refused = String(r.refused ?? '');
    const named = r.viewer_display_name && r.viewer_display_name !== r.viewer_name
      ? `${r.viewer_display_name}（${r.viewer_name}）` : r.viewer_name ?? '';
    const viewer = `${named} #${r.viewer_id}`;
    body.append(el('tr', { className: refused ? 'refused' : '' }, [
      el('td', { text: timeText(r.asked_at) }),
      el('td', { text: viewer }),
      el('td', { text: r.course_name ?? '' }),
      el('td', { text: r.video_name ?? '' }),
      el('td', { text: r.device_label ?? '' }),
      el('td', { text: r.address ?? '' }),
      el('td', { className: refused ? 'waiting' : 'done', text: refused ? `拒绝：${REASONS[refused] ?? refused}` : '许可' }),
      el('td', { text: refused ? '' : minutes(r.seconds) }),
      el('td', { text: r.ended ? `${REASONS[r.ended] ?? r.ended} ${timeText(r.ended_at)}` : '' }),
    ]));
  }
  if (!rows.length) body.append(el('tr', {}, [el('td', { className: 'empty', text: '没有记录', attrs: { colspan: 9 } })]));
  table.append(body);
}

// The filter of the form; the viewer is looked up by name.
async function readFilter() {
  const out = {};
  const name = byId('record-viewer').value.trim();
  if (name) {
    const found = (await call('/api/viewers/list', { search: name, limit: 200 })).viewers ?? [];
    const viewer = found.find((v) => v.name === name || `#${v.id}` === name) ?? found[0];
    if (!viewer) throw new Error(`没有名为 ${name} 的学员`);
    out.viewer_id = viewer.id;
  }
  if (byId('record-course').value) out.course_uuid = byId('record-course').value;
  if (byId('record-from').value) out.from = startOfDay(byId('record-from').value);
  if (byId('record-to').value) out.to = endOfDay(byId('record-to').value) + 1;
  return out;
}

async function query() {
  byId('records-error').textContent = '';
  try {
    filter = await readFilter();
    const data = await call('/api/viewers/records', { ...filter, limit: PAGE });
    rows = data.records ?? [];
    byId('records-more').hidden = rows.length < PAGE;
    render();
  } catch (error) {
    byId('records-error').textContent = error.message;
  }
}

async function more() {
  try {
    const data = await call('/api/viewers/records', { ...filter, limit: PAGE, before_id: rows[rows.length - 1]?.id ?? 0 });
    const next = data.records ?? [];
    rows = rows.concat(next);
    byId('records-more').hidden = next.length < PAGE;
    render();
  } catch (error) {
    byId('records-error').textContent = error.message;
  }
}

// The server gives an export in parts of up to 50,000 records, newest first; joined they are one file.
async function exportAll() {
  byId('records-error').textContent = '';
  const button = byId('record-export');
  button.disabled = true;
  try {
    const chosen = await readFilter();
    const parts = [];
    let next = 0;
    let rows = 0;
    for (;;) {
      const data = await call('/api/viewers/records/export', next ? { ...chosen, before_id: next } : chosen);
      parts.push(String(data.csv ?? ''));
      if (data.more !== true) break;
      next = Number(data.before_id) || 0;
      if (!next) throw new Error('服务器返回了无法识别的回复，请稍后重试。');
      rows += Number(data.rows) || 0;
      button.textContent = `正在导出（已 ${rows} 条）…`;
    }
    saveText('观看记录.csv', parts.join(''));
  } catch (error) {
    byId('records-error').textContent = error.message;
  } finally {
    button.disabled = false;
    button.textContent = '导出 CSV';
  }
}

export function setUpRecords() {
  byId('record-filter').addEventListener('submit', (event) => {
    event.preventDefault();
    query();
  });
  byId('record-export').addEventListener('click', exportAll);
  byId('records-more').addEventListener('click', more);
}

export async function showRecords() {
  try {
    const courses = grantable(await loadTree()).filter((n) => n.category === 8);
    const select = byId('record-course');
    const chosen = select.value;
    select.replaceChildren(el('option', { text: '全部课程', attrs: { value: '' } }),
      ...courses.map((n) => el('option', { text: n.label, attrs: { value: n.uuid } })));
    select.value = courses.some((n) => n.uuid === chosen) ? chosen : '';
  } catch (error) {
    byId('records-error').textContent = error.message;
  }
  await query();
}
