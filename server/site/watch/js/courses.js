// The viewer's courses with the end of their grants, and a course's chapters,
// sections and videos in order. Every text from the server is set as text.
import { el } from '/js/dom.js';
import { dateText, durationText } from '/js/format.js';

const byOrder = (a, b) => (Number(a?.order_num) || 0) - (Number(b?.order_num) || 0);

export function renderCourses(list, courses, open) {
  list.replaceChildren();
  for (const course of [...courses].sort(byOrder)) {
    const live = course.live === true;
    const item = el('li', { attrs: { 'data-uuid': course.uuid ?? '' } }, [
      el('span', { className: 'name', text: course.name ?? '' }),
      live ? el('span', { className: 'until', text: `有效期至 ${dateText(course.expires_at)}` })
        : el('span', { className: 'ended', text: `已于 ${dateText(course.expires_at)} 到期，请联系课程发布者续期` }),
    ]);
    if (live) {
      const button = el('button', { text: '进入课程', attrs: { type: 'button' } });
      button.addEventListener('click', () => open(course));
      item.append(button);
    }
    list.append(item);
  }
}

function childrenOf(branch) {
  return Array.isArray(branch?.children) ? [...branch.children].sort((a, b) => byOrder(a.myself, b.myself)) : [];
}

// Chapters with their sections, each section with its videos; `play(file)` for a published one.
export function renderCourse(container, tree, play) {
  container.replaceChildren();
  const chapters = childrenOf(tree);
  if (!chapters.length) container.append(el('p', { className: 'empty', text: '这门课程还没有内容' }));
  for (const chapter of chapters) {
    const box = el('div', { className: 'chapter' }, [el('h2', { text: chapter.myself?.name ?? '' })]);
    for (const section of childrenOf(chapter)) {
      const videos = (Array.isArray(section.files) ? section.files : [])
        .filter((f) => f && Number(f.file_type) === 0).sort(byOrder);
      const list = el('ul', { className: 'videos' });
      for (const file of videos) {
        const row = el('li', { attrs: { 'data-uuid': file.uuid ?? '' } }, [
          el('span', { className: 'name', text: file.name ?? '' }),
          el('span', { className: 'length', text: durationText(file.duration) }),
        ]);
        if (typeof file.upload_key === 'string' && file.upload_key) {
          const button = el('button', { text: '播放', attrs: { type: 'button' } });
          button.addEventListener('click', () => play(file));
          row.append(button);
        } else {
          row.append(el('span', { className: 'length', text: '暂不能播放' }));
        }
        list.append(row);
      }
      box.append(el('div', { className: 'section' }, [
        el('h3', { text: section.myself?.name ?? '' }),
        videos.length ? list : el('p', { className: 'empty', text: '没有视频' }),
      ]));
    }
    container.append(box);
  }
}
