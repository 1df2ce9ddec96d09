// The console page: sign-in, the account's figures, the catalogue, a course.
import { ApiError, signIn, signOut } from './api.js';
import { byId } from './dom.js';
import { gigabytes, sizeText } from './format.js';
import { loadCourse, loadTree, renderCourse, renderTree } from './catalogue.js';
import { closeAll, play, setUpPlayer } from './player.js';

let accountId = 0;

function product(result, type) {
  const list = Array.isArray(result.accountProductState) ? result.accountProductState : [];
  return list.find((p) => Number(p?.product_type) === type) ?? {};
}

function showAccount(result) {
  const storage = product(result, 4000);
  const points = product(result, 3000);
  const total = Number(storage.total_count) || 0;
  const used = Number(storage.used_count) || 0;
  byId('user-name').textContent = String(result.userInfo?.nickname || result.userInfo?.account || '');
  byId('space').textContent = `已用 ${sizeText(used)} / ${gigabytes(total)}（剩余 ${gigabytes(total - used)}）`;
  byId('points').textContent = String(Math.max(0, (Number(points.total_count) || 0) - (Number(points.used_count) || 0)));
}

function showSignedOut(message = '') {
  closeAll();
  accountId = 0;
  byId('account').hidden = true;
  byId('console').hidden = true;
  byId('sign-in').hidden = false;
  byId('tree').replaceChildren();
  byId('chapters').replaceChildren();
  byId('course-title').textContent = '请选择左侧的课程';
  byId('sign-in-error').textContent = message;
  byId('password').value = '';
}

// A refused token ends the page's session as a sign-out would.
function failed(error, where) {
  if (error instanceof ApiError && error.status === 401) return showSignedOut(error.message);
  byId(where).textContent = error.message || '请求失败';
}

async function openCourse(node) {
  byId('course-title').textContent = String(node.name ?? '');
  byId('course-error').textContent = '';
  byId('chapters').replaceChildren();
  try {
    renderCourse(byId('chapters'), await loadCourse(node), (file) => play(file, accountId));
  } catch (error) {
    failed(error, 'course-error');
  }
}

async function onSignIn(event) {
  event.preventDefault();
  const button = byId('sign-in-button');
  button.disabled = true;
  byId('sign-in-error').textContent = '';
  try {
    const result = await signIn(byId('name').value.trim(), byId('password').value);
    byId('password').value = '';
    accountId = Number(result.userInfo?.id) || 0;
    showAccount(result);
    byId('sign-in').hidden = true;
    byId('account').hidden = false;
    byId('console').hidden = false;
    renderTree(byId('tree'), await loadTree(), openCourse);
  } catch (error) {
    failed(error, 'sign-in-error');
  } finally {
    button.disabled = false;
  }
}

byId('sign-in-form').addEventListener('submit', onSignIn);
byId('sign-out').addEventListener('click', async () => {
  await signOut();
  showSignedOut();
});
setUpPlayer();
