// The sign-up page: asks the server whether visitors may open accounts here
// (the operator decides, serve --open-sign-up) and what a new account gets,
// then opens one. The password leaves the page only as the digest the
// program signs in with.
import { ApiError, call } from './api.js';
import { sizeText } from './format.js';
import { md5Hex } from './md5.js';

const byId = (id) => document.getElementById(id);
const PRODUCTS = { 3000: '点数' };

function show(id) {
  for (const section of ['asking', 'closed', 'open', 'done', 'unreachable']) byId(section).hidden = section !== id;
}

function listTerms(terms) {
  const list = byId('terms');
  list.replaceChildren();
  const item = (text) => {
    const li = document.createElement('li');
    li.textContent = text;
    list.append(li);
  };
  item(`存储空间 ${sizeText(terms.quota)}`);
  for (const product of Array.isArray(terms.products) ? terms.products : []) {
    const type = Number(product.product_type);
    const name = PRODUCTS[type] ?? `产品 ${type}`;
    item(`${name} ${Number(product.total_count) || 0}`);
  }
}

// The reason an entry cannot be sent, or empty.
function refusal(name, password, again) {
  if ([...name].length < 2 || [...name].length > 32 || new TextEncoder().encode(name).length > 64)
    return '用户名应为 2 到 32 个字符（最多 64 字节，一个汉字算 3 字节）。';
  if (!/^[\p{L}\p{N}_.@-]+$/u.test(name)) return '用户名只能包含字母、数字、下划线、连字符、点或 @。';
  if ([...password].length < 8) return '密码至少 8 个字符。';
  if (password !== again) return '两次输入的密码不一致。';
  return '';
}

async function signUp(event) {
  event.preventDefault();
  const name = byId('name').value.trim();
  const password = byId('password').value;
  const error = byId('error');
  error.textContent = refusal(name, password, byId('again').value);
  if (error.textContent) return;
  const button = byId('sign-up-button');
  button.disabled = true;
  try {
    await call('/api/sign_up', { account: name, password: md5Hex(password) });
    byId('done-name').textContent = name;
    show('done');
  } catch (e) {
    error.textContent = e instanceof ApiError ? e.message : '注册失败，请稍后重试。';
  } finally {
    button.disabled = false;
  }
}

async function start() {
  try {
    const terms = await call('/api/sign_up/terms');
    if (terms.open === true) {
      listTerms(terms);
      byId('sign-up').addEventListener('submit', signUp);
      show('open');
    } else {
      show('closed');
    }
  } catch (e) {
    byId('unreachable').textContent = e instanceof ApiError ? e.message : '无法连接服务器，请稍后重试。';
    show('unreachable');
  }
}

start();
