// How sizes, durations and states read on the page (as in the desktop program).
export function sizeText(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n < 0) return '-';
  if (n < 1024) return `${n} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit++; }
  return `${value.toFixed(2)} ${units[unit]}`;
}

export function durationText(seconds) {
  const n = Math.floor(Number(seconds));
  if (!Number.isFinite(n) || n < 0) return '-';
  const two = (x) => String(x).padStart(2, '0');
  return `${two(Math.floor(n / 3600))}:${two(Math.floor(n / 60) % 60)}:${two(n % 60)}`;
}

const KINDS = { 0: '视频', 1: '音频', 3: '封面', 4: '广告图片', 5: '图片' };
export function kindText(fileType) {
  return KINDS[Number(fileType)] ?? '其他';
}

const NODE_KINDS = { 6: '分类', 7: '子分类', 8: '课程', 9: '章', 10: '节' };
export function nodeKindText(category) {
  return NODE_KINDS[Number(category)] ?? '目录';
}

// Remaining storage as the program's title bar shows it.
export function gigabytes(bytes) {
  return `${(Math.max(0, Number(bytes) || 0) / 1024 ** 3).toFixed(2)} GB`;
}

const two = (n) => String(n).padStart(2, '0');

// A time the server gives (seconds since 1970) as a local date, "2026-12-31"; "-" for none.
export function dateText(seconds) {
  const date = new Date(Number(seconds) * 1000);
  if (!(Number(seconds) > 0) || !Number.isFinite(date.getTime())) return '-';
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

// The same with the time of day, "2026-12-31 23:59".
export function timeText(seconds) {
  const date = new Date(Number(seconds) * 1000);
  if (!(Number(seconds) > 0) || !Number.isFinite(date.getTime())) return '-';
  return `${dateText(seconds)} ${two(date.getHours())}:${two(date.getMinutes())}`;
}

// A local date ("2026-12-31") as the server's seconds at the end of that day; 0 when empty.
export function endOfDay(text) {
  const [y, m, d] = String(text ?? '').split('-').map(Number);
  if (!y || !m || !d) return 0;
  return Math.floor(new Date(y, m - 1, d, 23, 59, 59).getTime() / 1000);
}

// The same for the day's start.
export function startOfDay(text) {
  const [y, m, d] = String(text ?? '').split('-').map(Number);
  if (!y || !m || !d) return 0;
  return Math.floor(new Date(y, m - 1, d).getTime() / 1000);
}
