// 授权码: batches of access codes for a course or a category. A new batch's
// codes are shown once, with a CSV to keep (the server keeps only digests);
// the list shows each batch with its codes used and revoked, a batch's codes
// with who used them, unused codes revoked, and a batch exported as CSV.
import { call } from './api.js';
import { grantable, loadTree } from './catalogue.js';
import { button, byId, el } from './dom.js';
import { csvField, saveText } from './download.js';
import { timeText } from './format.js';

let made = null; // {batch, course, codes}
let onPoints = () => {};

function failed(error) {
  byId('codes-error').textContent = error.message || '操作失败';
}

async function fillNodes() {
  const select = byId('code-node');
  const chosen = select.value;
  const nodes = grantable(await loadTree());
  select.replaceChildren(...nodes.map((n) => el('option', { text: n.label, attrs: { value: n.uuid } })));
  if (nodes.some((n) => n.uuid === chosen)) select.value = chosen;
}

function renderBatches(batches) {
  const table = byId('batch-table');
  table.replaceChildren(el('thead', {}, [el('tr', {}, ['编号', '课程或分类', '数量', '已使用', '已作废', '有效天数', '设备上限', '备注', '生成时间', '操作']
    .map((title) => el('th', { text: title })))]));
  const body = el('tbody');
  for (const batch of batches) {
    const unused = Number(batch.count) - Number(batch.redeemed) - Number(batch.revoked);
    body.append(el('tr', { attrs: { 'data-batch': batch.id } }, [
      el('td', { text: batch.id }),
      el('td', { text: batch.node_name || '（已删除）' }),
      el('td', { text: batch.count }),
      el('td', { text: batch.redeemed }),
      el('td', { text: batch.revoked }),
      el('td', { text: batch.days }),
      el('td', { text: batch.device_limit }),
      el('td', { text: batch.note ?? '' }),
      el('td', { text: timeText(batch.created_at) }),
      el('td', { className: 'actions' }, [
        button('查看', () => showBatch(batch), 'small'),
        button('导出 CSV', () => exportBatch(batch), 'small'),
        unused > 0 ? button('作废未使用', () => revokeBatch(batch), 'small warn') : null,
      ]),
    ]));
  }
  if (!batches.length) body.append(el('tr', {}, [el('td', { className: 'empty', text: '还没有授权码', attrs: { colspan: 10 } })]));
  table.append(body);
}

const STATES = { unused: '未使用', redeemed: '已使用', revoked: '已作废' };

async function showBatch(batch) {
  try {
    const data = await call('/api/viewers/codes/list', { batch_id: batch.id });
    byId('batch-codes-title').textContent = `第 ${batch.id} 批：${batch.node_name}`;
    const table = byId('batch-code-table');
    table.replaceChildren(el('thead', {}, [el('tr', {}, ['序号', '状态', '学员', '使用时间', '操作']
      .map((title) => el('th', { text: title })))]));
    const body = el('tbody');
    for (const code of data.codes ?? []) {
      const viewer = code.viewer_name ? `${code.viewer_display_name || code.viewer_name}（${code.viewer_name}）` : '';
      body.append(el('tr', {}, [
        el('td', { text: code.serial }),
        el('td', { text: STATES[code.state] ?? code.state }),
        el('td', { text: viewer }),
        el('td', { text: timeText(code.redeemed_at) }),
        el('td', {}, [code.state === 'unused'
          ? button('作废', () => act(() => call('/api/viewers/codes/revoke', { code_id: code.id }), () => showBatch(batch)), 'small warn') : null]),
      ]));
    }
    table.append(body);
    byId('batch-codes').hidden = false;
  } catch (error) {
    failed(error);
  }
}

async function exportBatch(batch) {
  try {
    const data = await call('/api/viewers/codes/export', { batch_id: batch.id });
    saveText(`授权码-第${batch.id}批.csv`, String(data.csv ?? ''));
  } catch (error) {
    failed(error);
  }
}

async function revokeBatch(batch) {
  await act(() => call('/api/viewers/codes/revoke', { batch_id: batch.id }));
}

async function act(work, after = () => {}) {
  byId('codes-error').textContent = '';
  try {
    await work();
    await reload();
    await after();
  } catch (error) {
    failed(error);
  }
}

async function reload() {
  const data = await call('/api/viewers/codes/list');
  renderBatches(Array.isArray(data.batches) ? data.batches : []);
  onPoints();
}

function saveMade() {
  if (!made) return;
  const rows = [['序号', '授权码', '课程或分类', '批次'], ...made.codes.map((code, i) => [i + 1, code, made.course, made.batch])];
  saveText(`授权码-第${made.batch}批-新.csv`, '\ufeff' + rows.map((row) => row.map(csvField).join(',')).join('\r\n') + '\r\n');
}

export function setUpCodes(pointsChanged) {
  onPoints = pointsChanged;
  byId('code-make').addEventListener('submit', (event) => {
    event.preventDefault();
    const select = byId('code-node');
    act(async () => {
      const data = await call('/api/viewers/codes/make', {
        node_uuid: select.value, count: Number(byId('code-count').value), days: Number(byId('code-days').value),
        device_limit: Number(byId('code-devices').value), note: byId('code-note').value.trim(),
      });
      made = { batch: data.batch_id, course: select.selectedOptions[0]?.textContent ?? '', codes: data.codes ?? [] };
      byId('code-made-list').value = made.codes.join('\n');
      byId('code-made').hidden = false;
    });
  });
  byId('code-made-save').addEventListener('click', saveMade);
}

export async function showCodes() {
  byId('codes-error').textContent = '';
  try {
    await fillNodes();
    await reload();
  } catch (error) {
    failed(error);
  }
}

// Signing out forgets the codes shown.
export function forgetCodes() {
  made = null;
  byId('code-made-list').value = '';
  byId('code-made').hidden = true;
  byId('batch-codes').hidden = true;
}
