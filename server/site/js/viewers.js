// 学员: the account's viewers with their grants and devices. The publisher adds
// a viewer, disables or enables one, resets a password, grants a course or a
// category until a date (one E点 each), changes a grant's date or revokes it,
// and removes a device. Every text from the server is set as text.
import { call } from './api.js';
import { ask } from './ask.js';
import { grantable, loadTree } from './catalogue.js';
import { button, byId, el } from './dom.js';
import { dateText, endOfDay, timeText } from './format.js';
import { md5Hex } from './md5.js';

const PAGE = 50;
// The most viewers the server lists at once.
const MOST = 200;
let shown = [];
let search = '';
let onPoints = () => {};

function passwordCheck(values) {
  if ((values.password ?? '').length < 6) return '密码至少6位。';
  return '';
}

async function act(work) {
  byId('viewers-error').textContent = '';
  try {
    await work();
    await reload();
  } catch (error) {
    byId('viewers-error').textContent = error.message || '操作失败';
  }
}

function grantCell(viewer) {
  const cell = el('td', { className: 'grants' });
  const now = Date.now() / 1000;
  for (const grant of viewer.grants ?? []) {
    const revoked = Number(grant.revoked_at) > 0;
    const ended = !revoked && Number(grant.expires_at) <= now;
    const state = revoked ? '已收回' : ended ? '已到期' : `至 ${dateText(grant.expires_at)}`;
    const line = el('div', { className: revoked || ended ? 'grant over' : 'grant' }, [
      el('span', { className: 'node', text: grant.node_name || '（已删除的课程）' }),
      el('span', { className: 'until', text: state }),
    ]);
    if (!revoked) {
      line.append(button('改日期', () => changeDate(grant), 'small'), button('收回', () => revoke(viewer, grant), 'small warn'));
    }
    cell.append(line);
  }
  cell.append(button('授权课程', () => addGrant(viewer), 'small'));
  return cell;
}

function deviceCell(viewer) {
  const cell = el('td', { className: 'devices' });
  const devices = viewer.devices ?? [];
  if (!devices.length) cell.append(el('span', { className: 'empty', text: '无' }));
  for (const device of devices) {
    cell.append(el('div', { className: 'device' }, [
      el('span', { text: `${device.label || '设备'} · ${dateText(device.seen_at || device.created_at)}` }),
      button('移除', () => removeDevice(viewer, device), 'small warn'),
    ]));
  }
  return cell;
}

function render() {
  const table = byId('viewer-table');
  table.replaceChildren(el('thead', {}, [el('tr', {}, ['编号', '用户名', '显示名称', '状态', '课程授权', '设备', '最近活动', '操作']
    .map((title) => el('th', { text: title })))]));
  const body = el('tbody');
  for (const viewer of shown) {
    const disabled = viewer.disabled === true;
    body.append(el('tr', { attrs: { 'data-viewer': viewer.id } }, [
      // The number the watermark shows beside the time.
      el('td', { className: 'number', text: `#${viewer.id}` }),
      el('td', { className: 'name', text: viewer.name ?? '' }),
      el('td', { text: viewer.display_name ?? '' }),
      el('td', { className: disabled ? 'waiting' : 'done', text: disabled ? '已停用' : '正常' }),
      grantCell(viewer),
      deviceCell(viewer),
      el('td', { text: timeText(viewer.active_at) }),
      el('td', { className: 'actions' }, [
        button(disabled ? '启用' : '停用', () => act(() => call('/api/viewers/update', { viewer_id: viewer.id, disabled: !disabled })),
          disabled ? 'small' : 'small warn'),
        button('重置密码', () => resetPassword(viewer), 'small'),
      ]),
    ]));
  }
  if (!shown.length) body.append(el('tr', {}, [el('td', { className: 'empty', text: '还没有学员', attrs: { colspan: 8 } })]));
  table.append(body);
}

// `count` viewers from `offset` on, in pages of the size the server takes; {viewers, total}.
async function fetchViewers(offset, count) {
  let viewers = [];
  let total = 0;
  for (;;) {
    const data = await call('/api/viewers/list', { search, offset: offset + viewers.length, limit: Math.min(MOST, count - viewers.length) });
    const page = Array.isArray(data.viewers) ? data.viewers : [];
    total = Number(data.total) || 0;
    viewers = viewers.concat(page);
    if (!page.length || viewers.length >= count || offset + viewers.length >= total) return { viewers, total };
  }
}

function showCount(total) {
  byId('viewers-more').hidden = shown.length >= total;
  byId('viewers-count').textContent = `共 ${total} 名学员`;
}

// The rows shown, read again: as many as before, however many pages of "更多" they took.
async function reload() {
  const { viewers, total } = await fetchViewers(0, Math.max(PAGE, shown.length));
  shown = viewers;
  showCount(total);
  render();
  onPoints();
}

async function more() {
  try {
    const { viewers, total } = await fetchViewers(shown.length, PAGE);
    shown = shown.concat(viewers);
    showCount(total);
    render();
  } catch (error) {
    byId('viewers-error').textContent = error.message;
  }
}

async function addGrant(viewer) {
  const nodes = grantable(await loadTree());
  if (!nodes.length) return void (byId('viewers-error').textContent = '还没有可以授权的课程。');
  const select = el('select', { attrs: { name: 'node' } }, nodes.map((n) => el('option', { text: n.label, attrs: { value: n.uuid } })));
  const values = await ask(`为 ${viewer.display_name || viewer.name} 授权课程（使用 1 E点）`, [
    { name: 'node', label: '课程或分类', element: select },
    { name: 'until', label: '有效期至', type: 'date', required: true, value: dateText(Date.now() / 1000 + 365 * 86400) },
  ], (v) => (endOfDay(v.until) <= Date.now() / 1000 ? '有效期应晚于今天。' : ''));
  if (!values) return;
  await act(() => call('/api/viewers/grant', { viewer_id: viewer.id, node_uuid: values.node, expires_at: endOfDay(values.until) }));
}

async function changeDate(grant) {
  const values = await ask(`${grant.node_name} 的有效期`, [
    { name: 'until', label: '有效期至', type: 'date', required: true, value: dateText(grant.expires_at) },
  ], (v) => (endOfDay(v.until) <= Date.now() / 1000 ? '有效期应晚于今天。' : ''));
  if (values) await act(() => call('/api/viewers/grant/update', { grant_id: grant.id, expires_at: endOfDay(values.until) }));
}

async function revoke(viewer, grant) {
  const values = await ask(`收回 ${viewer.display_name || viewer.name} 观看「${grant.node_name}」的权限？正在播放的视频将在下次续期时停止。`, []);
  if (values) await act(() => call('/api/viewers/grant/revoke', { grant_id: grant.id }));
}

async function removeDevice(viewer, device) {
  const values = await ask(`移除 ${viewer.display_name || viewer.name} 的设备「${device.label || '设备'}」？这台设备将不能再播放。`, []);
  if (values) await act(() => call('/api/viewers/device/remove', { device_id: device.id }));
}

async function resetPassword(viewer) {
  const values = await ask(`为 ${viewer.display_name || viewer.name} 设置新密码（该学员的登录将失效）`, [
    { name: 'password', label: '新密码', type: 'password', required: true },
  ], passwordCheck);
  if (values) await act(() => call('/api/viewers/password', { viewer_id: viewer.id, password: md5Hex(values.password) }));
}

export function setUpViewers(pointsChanged) {
  onPoints = pointsChanged;
  byId('viewer-add').addEventListener('submit', (event) => {
    event.preventDefault();
    const password = byId('viewer-add-password').value;
    if (password.length < 6) return void (byId('viewers-error').textContent = '初始密码至少6位。');
    act(async () => {
      await call('/api/viewers/add', {
        name: byId('viewer-add-name').value.trim(), display_name: byId('viewer-add-display').value.trim(), password: md5Hex(password),
      });
      for (const id of ['viewer-add-name', 'viewer-add-display', 'viewer-add-password']) byId(id).value = '';
    });
  });
  byId('viewer-search').addEventListener('submit', (event) => {
    event.preventDefault();
    search = byId('viewer-search-text').value.trim();
    shown = [];
    act(async () => {});
  });
  byId('viewers-more').addEventListener('click', more);
}

export async function showViewers() {
  byId('viewers-error').textContent = '';
  try {
    await reload();
  } catch (error) {
    byId('viewers-error').textContent = error.message;
  }
}
