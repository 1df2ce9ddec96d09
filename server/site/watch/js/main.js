// The viewer's pages: sign-in, an access code redeemed (a new viewer's name and
// password chosen there), my courses with their end dates, a course's chapters,
// sections and videos, and the player. The publisher's name comes from the
// link the publisher gives out (/watch/?p=NAME), or is typed.
import { ApiError } from '/js/api.js';
import { byId } from '/js/dom.js';
import { dateText } from '/js/format.js';
import { renderCourse, renderCourses } from './courses.js';
import { ViewerPlayer } from './player.js';
import { call, current, redeem, signIn, signOut } from './session.js';

const VIEWS = ['sign-in', 'redeem', 'courses', 'course', 'player'];
const player = new ViewerPlayer((error) => failed(error, 'sign-in-error'));
let course = null;

function show(view) {
  if (view !== 'player') player.close();
  for (const name of VIEWS) byId(name).hidden = name !== view;
  const viewer = current();
  byId('who').hidden = !viewer;
  byId('viewer-name').textContent = viewer ? String(viewer.display_name || viewer.name || '') : '';
}

// A refused session ends the page's as signing out would.
function failed(error, where) {
  if (error instanceof ApiError && error.status === 401) {
    signOut();
    byId('sign-in-error').textContent = error.message;
    return show('sign-in');
  }
  byId(where).textContent = error.message || '请求失败';
}

async function busy(button, work) {
  button.disabled = true;
  try {
    await work();
  } finally {
    button.disabled = false;
  }
}

async function showCourses(note = '') {
  show('courses');
  byId('courses-note').textContent = note;
  try {
    const data = await call('/api/watch/courses');
    const courses = Array.isArray(data.courses) ? data.courses : [];
    renderCourses(byId('course-list'), courses, openCourse);
    if (!courses.length && !note) byId('courses-note').textContent = '还没有开通的课程。请使用课程发布者给你的授权码开通。';
  } catch (error) {
    failed(error, 'courses-note');
  }
}

async function openCourse(chosen) {
  course = chosen;
  show('course');
  byId('course-title').textContent = String(chosen.name ?? '');
  byId('course-expiry').textContent = `有效期至 ${dateText(chosen.expires_at)}`;
  byId('course-error').textContent = '';
  byId('chapters').replaceChildren();
  try {
    const data = await call('/api/watch/course', { course_uuid: String(chosen.uuid ?? '') });
    byId('course-expiry').textContent = `有效期至 ${dateText(data.expires_at)}`;
    renderCourse(byId('chapters'), data.course_tree ?? {}, (file) => {
      show('player');
      player.start(file);
    });
  } catch (error) {
    failed(error, 'course-error');
  }
}

function showRedeem() {
  show('redeem');
  byId('new-viewer').hidden = Boolean(current());
  byId('redeem-error').textContent = '';
  for (const id of ['new-name', 'new-password', 'new-password-again']) byId(id).required = !current();
}

byId('sign-in-form').addEventListener('submit', (event) => {
  event.preventDefault();
  byId('sign-in-error').textContent = '';
  busy(byId('sign-in-button'), async () => {
    try {
      await signIn(byId('publisher').value.trim(), byId('name').value.trim(), byId('password').value);
      byId('password').value = '';
      await showCourses();
    } catch (error) {
      failed(error, 'sign-in-error');
    }
  });
});

byId('redeem-form').addEventListener('submit', (event) => {
  event.preventDefault();
  byId('redeem-error').textContent = '';
  const password = byId('new-password').value;
  if (!current()) {
    if (password.length < 6) return void (byId('redeem-error').textContent = '密码至少6位。');
    if (password !== byId('new-password-again').value) return void (byId('redeem-error').textContent = '两次输入的密码不一致。');
  }
  busy(byId('redeem-button'), async () => {
    try {
      const data = await redeem(byId('code').value, {
        name: byId('new-name').value.trim(), displayName: byId('new-display').value.trim(), password,
      });
      for (const id of ['code', 'new-password', 'new-password-again']) byId(id).value = '';
      await showCourses(`开通成功，有效期至 ${dateText(data.grant?.expires_at)}。`);
    } catch (error) {
      failed(error, 'redeem-error');
    }
  });
});

byId('to-redeem').addEventListener('click', showRedeem);
byId('to-redeem-signed-in').addEventListener('click', showRedeem);
byId('redeem-back').addEventListener('click', () => (current() ? showCourses() : show('sign-in')));
byId('course-back').addEventListener('click', () => showCourses());
byId('player-back').addEventListener('click', () => (course ? openCourse(course) : showCourses()));
byId('sign-out').addEventListener('click', async () => {
  player.close();
  await signOut();
  show('sign-in');
});

const publisher = new URLSearchParams(location.search).get('p');
if (publisher) {
  byId('publisher').value = publisher;
  byId('publisher-field').hidden = true;
  byId('publisher-shown').textContent = `课程发布者：${publisher}`;
  byId('publisher-shown').hidden = false;
}
show('sign-in');
