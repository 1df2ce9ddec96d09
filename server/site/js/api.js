// The course server's operations, as the desktop program calls them. The
// session token lives in this module only: gone when the tab closes, never in
// storage or a cookie, and sent only in the Authorization header.
import { md5Hex } from './md5.js';

let token = '';

export class ApiError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

// An operation with the given token (none: ''); its `data`, or an ApiError with the server's text.
export async function post(path, body, bearer) {
  const headers = { 'Content-Type': 'application/json; charset=utf-8', Accept: 'application/json' };
  if (bearer) headers.Authorization = `Bearer ${bearer}`;
  let response;
  try {
    response = await fetch(path, {
      method: 'POST', headers, body: JSON.stringify(body), credentials: 'omit', cache: 'no-store',
    });
  } catch {
    throw new ApiError('无法连接服务器，请检查网络连接或稍后重试。', 0);
  }
  let envelope = null;
  try {
    envelope = await response.json();
  } catch {
    envelope = null;
  }
  if (!envelope || typeof envelope.code !== 'number')
    throw new ApiError(`服务器返回了无法识别的回复（HTTP ${response.status}），请稍后重试。`, response.status);
  if (envelope.code !== 0 || !response.ok)
    throw new ApiError(String(envelope.msg ?? '请求失败'), response.status);
  if (!envelope.data || typeof envelope.data !== 'object')
    throw new ApiError('服务器回复缺少数据，请稍后重试。', response.status);
  return envelope.data;
}

let signedOut = () => {};

// `handler(message)` hears when the server no longer takes the session's token.
export function onSignedOut(handler) {
  signedOut = handler;
}

export async function call(path, body = {}) {
  try {
    return await post(path, body, token);
  } catch (error) {
    if (error instanceof ApiError && error.status === 401 && token) {
      token = '';
      signedOut(error.message);
    }
    throw error;
  }
}

// Signs in; the reply's `result` (account, storage, products).
export async function signIn(name, password) {
  token = '';
  const data = await call('/api/login', {
    account: name, password: md5Hex(password), product_type: [3000, 4000],
  });
  const result = data.result;
  if (!result || typeof result.token !== 'string' || !/^[0-9a-f]{64}$/.test(result.token))
    throw new ApiError('服务器返回了无法识别的回复，请稍后重试。', 200);
  token = result.token;
  return result;
}

// Ends the session on the server; the token is forgotten here first, whatever the server says.
export async function signOut() {
  const old = token;
  token = '';
  if (!old) return;
  await fetch('/api/logout', {
    method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${old}` },
    body: '{}', credentials: 'omit', cache: 'no-store',
  }).catch(() => {});
}

export function signedIn() {
  return token !== '';
}
