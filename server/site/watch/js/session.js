// The viewer's session: the token lives in this module only (gone when the tab
// closes, never in storage or a cookie) and goes only in the Authorization
// header, as the console's does.
import { ApiError, post } from '/js/api.js';
import { md5Hex } from '/js/md5.js';

let token = '';
let viewer = null;

export function call(path, body = {}) {
  return post(path, body, token);
}

function take(data) {
  if (typeof data.token !== 'string' || !/^[0-9a-f]{64}$/.test(data.token) || !data.viewer)
    throw new ApiError('服务器返回了无法识别的回复，请稍后重试。', 200);
  token = data.token;
  viewer = data.viewer;
  return viewer;
}

export async function signIn(publisher, name, password) {
  token = '';
  return take(await post('/api/watch/login', { account: publisher, name, password: md5Hex(password) }, ''));
}

// Redeems a code: for the signed-in viewer, or as a new viewer with the name and password given.
export async function redeem(code, account) {
  if (token) {
    const data = await call('/api/watch/redeem', { code });
    viewer = data.viewer ?? viewer;
    return data;
  }
  const data = await post('/api/watch/redeem', {
    code, name: account.name, display_name: account.displayName, password: md5Hex(account.password),
  }, '');
  take(data);
  return data;
}

export async function signOut() {
  const old = token;
  token = '';
  viewer = null;
  if (old) await post('/api/watch/logout', {}, old).catch(() => {});
}

export function current() {
  return viewer;
}
