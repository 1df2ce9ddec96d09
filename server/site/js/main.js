// The console page: sign-in, the account's figures, the catalogue, a course.
import { ApiError, onSignedOut, signIn, signOut } from './api.js';
import { byId } from './dom.js';
import { gigabytes, sizeText } from './format.js';
import { loadCourse, loadTree, renderCourse, renderTree } from './catalogue.js';
import { closeAll, play, setUpPlayer } from './player.js';
import { forgetCodes, setUpCodes, showCodes } from './codes.js';
import { setUpRecords, showRecords } from './records.js';
import { setUpViewers, showViewers } from './viewers.js';
import { pointsLeft, setUpSettings, showSettings } from './viewersettings.js';

let accountId = 0;
let accountName = '';

// The pages beside the catalogue: 学员, 授权码, 观看记录, 设置.
const TABS = {
  console: () => {}, viewers: showViewers, codes: showCodes, records: showRecords,
  'viewer-settings': () => showSettings(accountName),
};

function showTab(name) {
  for (const tab of Object.keys(TABS)) byId(tab).hidden = tab !== name;
  for (const button of document.querySelectorAll('#tabs button'))
    button.classList.toggle('current', button.dataset.tab === name);
  TABS[name]();
}

// Grants spend E点: the title bar's count follows.
async function refreshPoints() {
  try {
    byId('points').textContent = String(await pointsLeft());
  } catch {
    // The figure stays as it was; the page that spent the point says what went wrong.
  }
}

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
  forgetCodes();
  accountId = 0;
  byId('account').hidden = true;
  byId('tabs').hidden = true;
  for (const tab of Object.keys(TABS)) byId(tab).hidden = true;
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
    accountName = String(result.userInfo?.account ?? '');
    showAccount(result);
    byId('sign-in').hidden = true;
    byId('account').hidden = false;
    byId('tabs').hidden = false;
    showTab('console');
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
onSignedOut(showSignedOut);
setUpViewers(refreshPoints);
setUpCodes(refreshPoints);
setUpRecords();
setUpSettings(refreshPoints);
for (const button of document.querySelectorAll('#tabs button'))
  button.addEventListener('click', () => showTab(button.dataset.tab));
