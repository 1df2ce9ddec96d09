// The catalogue tree (categories, sub-categories, courses) and a course's
// chapters, sections and their files.
import { call } from './api.js';
import { el } from './dom.js';
import { durationText, kindText, nodeKindText, sizeText } from './format.js';

const COURSE = 8;

function nodeOf(branch) {
  return branch && typeof branch === 'object' && branch.myself && typeof branch.myself === 'object'
    ? branch.myself : null;
}

function childrenOf(branch) {
  return Array.isArray(branch?.children) ? branch.children : [];
}

function byOrder(a, b) {
  return (Number(nodeOf(a)?.order_num) || 0) - (Number(nodeOf(b)?.order_num) || 0);
}

// The nodes a grant or a batch of codes may name (categories, sub-categories,
// courses), in tree order, each with its path: [{uuid, name, category, label}].
export function grantable(branches, path = []) {
  const out = [];
  for (const branch of [...branches].sort(byOrder)) {
    const node = nodeOf(branch);
    if (!node || Number(node.category) < 6 || Number(node.category) > COURSE) continue;
    const name = String(node.name ?? '');
    const kind = Number(node.category) === COURSE ? '' : `（${nodeKindText(node.category)}，含其下全部课程）`;
    out.push({ uuid: String(node.uuid ?? ''), name, category: Number(node.category), label: [...path, name].join(' / ') + kind });
    out.push(...grantable(childrenOf(branch), [...path, name]));
  }
  return out;
}

export async function loadTree() {
  const data = await call('/api/course/tree');
  return Array.isArray(data.course_tree) ? data.course_tree : [];
}

// Fills `list` with the branches; a course calls `open(node)` when chosen.
export function renderTree(list, branches, open) {
  list.replaceChildren();
  for (const branch of [...branches].sort(byOrder)) {
    const node = nodeOf(branch);
    if (!node) continue;
    const item = el('li', { attrs: { 'data-uuid': node.uuid ?? '' } });
    item.append(el('span', { className: 'kind', text: nodeKindText(node.category) }));
    if (Number(node.category) === COURSE) {
      const link = el('button', { className: 'course-link', text: node.name ?? '', attrs: { type: 'button' } });
      link.addEventListener('click', () => {
        for (const other of document.querySelectorAll('.course-link.current')) other.classList.remove('current');
        link.classList.add('current');
        open(node);
      });
      item.append(link);
    } else {
      item.append(el('span', { className: 'node-name', text: node.name ?? '' }));
    }
    const below = childrenOf(branch);
    if (below.length) {
      const sub = el('ul');
      renderTree(sub, below, open);
      item.append(sub);
    }
    list.append(item);
  }
}

function stateText(file) {
  const done = file.upload_finished === true || Number(file.upload_finished) === 1;
  return done ? '已上传' : '未上传';
}

function fileTable(files, play) {
  const table = el('table', { className: 'files' });
  table.append(el('thead', {}, [el('tr', {}, ['顺序', '名称', '时长', '大小', '类型', '上传状态', '操作']
    .map((title) => el('th', { text: title })))]));
  const body = el('tbody');
  const sorted = [...files].sort((a, b) => (Number(a.order_num) || 0) - (Number(b.order_num) || 0));
  for (const file of sorted) {
    const done = stateText(file) === '已上传';
    const actions = el('td');
    if (done && Number(file.file_type) === 0 && typeof file.upload_key === 'string' && file.upload_key) {
      const button = el('button', { text: '播放', attrs: { type: 'button', 'data-uuid': file.uuid ?? '' } });
      button.addEventListener('click', () => play(file));
      actions.append(button);
    }
    body.append(el('tr', { attrs: { 'data-uuid': file.uuid ?? '' } }, [
      el('td', { text: Number(file.order_num) || 0 }),
      el('td', { className: 'name', text: file.name ?? '' }),
      el('td', { text: Number(file.file_type) === 0 || Number(file.file_type) === 1 ? durationText(file.duration) : '-' }),
      el('td', { text: sizeText(file.size) }),
      el('td', { text: kindText(file.file_type) }),
      el('td', { className: done ? 'done' : 'waiting', text: stateText(file) }),
      actions,
    ]));
  }
  table.append(body);
  return table;
}

export async function loadCourse(node) {
  const data = await call('/api/course/list', { course_uuid: node.uuid ?? '', no_tree: false });
  return data.files_tree ?? {};
}

// Chapters with their sections, each section with its files.
export function renderCourse(container, tree, play) {
  container.replaceChildren();
  const chapters = [...childrenOf(tree)].sort(byOrder);
  if (!chapters.length) container.append(el('p', { className: 'empty', text: '这个课程还没有章节' }));
  for (const chapter of chapters) {
    const node = nodeOf(chapter);
    if (!node) continue;
    const box = el('div', { className: 'chapter' }, [el('h3', { text: node.name ?? '' })]);
    const sections = [...childrenOf(chapter)].sort(byOrder);
    if (!sections.length) box.append(el('p', { className: 'empty', text: '没有小节' }));
    for (const section of sections) {
      const sectionNode = nodeOf(section);
      if (!sectionNode) continue;
      const files = Array.isArray(section.files) ? section.files.filter((f) => f && typeof f === 'object') : [];
      box.append(el('div', { className: 'section' }, [
        el('h4', { text: sectionNode.name ?? '' }),
        files.length ? fileTable(files, play) : el('p', { className: 'empty', text: '没有文件' }),
      ]));
    }
    container.append(box);
  }
}
