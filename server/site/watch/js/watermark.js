// The watermark over the picture: the viewer's display name, a masked account,
// the viewer's number (which the viewer cannot choose, so that a name of
// invisible characters still leaves the viewer named) and the current time
// (and the publisher's own text, if set), semi-transparent,
// moving to a new random place every 8 to 15 seconds. It is drawn twice, on a
// canvas and as text, each in its own place; both are checked every second and
// at any change of the player's box, and one removed, hidden, emptied or moved
// out is drawn anew. Hidden again and again (a rule in the page's style sheets
// outlives any element), it stops the video: `tampered()` is called.
const MOVE_MIN_MS = 8000;
const MOVE_SPREAD_MS = 7000;
const TICK_MS = 1000;
// Drawn anew this often within this long, the marks count as taken away on purpose.
const TAMPER_LIMIT = 3;
const TAMPER_WINDOW_MS = 30000;
const DEFAULT_OPACITY = 0.35;
const LEAST_OPACITY = 0.15;

function timeText(now) {
  const two = (n) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())} ` +
    `${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}`;
}

export class Watermark {
  // `mark` is the licence's watermark member: {viewer_id, display_name, masked_name, text, opacity (percent)}.
  constructor(box, mark, tampered) {
    this.box = box;
    this.tampered = tampered;
    const percent = Number(mark?.opacity) || 0;
    this.opacity = percent > 0 ? Math.max(LEAST_OPACITY, Math.min(1, percent / 100)) : DEFAULT_OPACITY;
    this.fixed = [String(mark?.text ?? '').trim(), `${mark?.display_name ?? ''}  ${mark?.masked_name ?? ''}`.trim()]
      .filter((line) => line);
    // On the line of the time, apart from the texts the viewer chose (whose direction marks end with their line).
    const number = Number(mark?.viewer_id);
    this.number = Number.isSafeInteger(number) && number > 0 ? `#${number}  ` : '';
    this.canvas = null;
    this.text = null;
    this.places = [{ x: 0.1, y: 0.1 }, { x: 0.6, y: 0.7 }];
    this.redrawn = [];
    this.running = false;
  }

  lines() {
    return [...this.fixed, this.number + timeText(new Date())];
  }

  start() {
    if (this.running) return;
    this.running = true;
    this.move();
    this.observer = new MutationObserver(() => this.check());
    this.observer.observe(this.box, { childList: true, subtree: true, attributes: true });
    this.resizer = new ResizeObserver(() => this.draw());
    this.resizer.observe(this.box);
    this.ticker = setInterval(() => { this.draw(); this.check(); }, TICK_MS);
    this.scheduleMove();
  }

  stop() {
    this.running = false;
    clearInterval(this.ticker);
    clearTimeout(this.mover);
    this.observer?.disconnect();
    this.resizer?.disconnect();
    this.canvas?.remove();
    this.text?.remove();
    this.canvas = this.text = null;
  }

  scheduleMove() {
    this.mover = setTimeout(() => {
      if (!this.running) return;
      this.move();
      this.scheduleMove();
    }, MOVE_MIN_MS + Math.random() * MOVE_SPREAD_MS);
  }

  // New random places for both marks, kept apart from each other.
  move() {
    const first = { x: Math.random() * 0.6, y: Math.random() * 0.75 };
    const second = { x: (first.x + 0.35 + Math.random() * 0.05) % 0.65, y: (first.y + 0.4 + Math.random() * 0.1) % 0.8 };
    this.places = [first, second];
    this.draw();
  }

  make() {
    this.observer?.disconnect();
    this.canvas?.remove();
    this.text?.remove();
    this.canvas = document.createElement('canvas');
    this.text = document.createElement('div');
    for (const mark of [this.canvas, this.text]) {
      mark.setAttribute('aria-hidden', 'true');
      const style = mark.style;
      style.position = 'absolute';
      style.pointerEvents = 'none';
      style.zIndex = '2147483000';
      style.margin = '0';
      style.opacity = '1';
      style.display = 'block';
      style.visibility = 'visible';
    }
    const text = this.text.style;
    text.whiteSpace = 'pre';
    text.overflow = 'hidden';
    text.font = '14px "WenQuanYi Micro Hei", "Noto Sans CJK SC", sans-serif';
    text.lineHeight = '1.4';
    text.color = `rgba(255, 255, 255, ${this.opacity})`;
    text.textShadow = `0 0 2px rgba(0, 0, 0, ${this.opacity})`;
    this.canvas.style.left = '0';
    this.canvas.style.top = '0';
    this.box.append(this.canvas, this.text);
    if (this.running) this.observer?.observe(this.box, { childList: true, subtree: true, attributes: true });
  }

  draw() {
    if (!this.running) return;
    if (!this.canvas || !this.text) this.make();
    const width = this.box.clientWidth, height = this.box.clientHeight;
    const scale = window.devicePixelRatio || 1;
    const lines = this.lines();
    this.observer?.disconnect();
    if (this.canvas.width !== Math.round(width * scale) || this.canvas.height !== Math.round(height * scale)) {
      this.canvas.width = Math.round(width * scale);
      this.canvas.height = Math.round(height * scale);
      this.canvas.style.width = `${width}px`;
      this.canvas.style.height = `${height}px`;
    }
    const context = this.canvas.getContext('2d');
    context.setTransform(scale, 0, 0, scale, 0, 0);
    context.clearRect(0, 0, width, height);
    const size = Math.max(13, Math.min(22, Math.round(width / 40)));
    context.font = `${size}px "WenQuanYi Micro Hei", "Noto Sans CJK SC", sans-serif`;
    context.textBaseline = 'top';
    context.fillStyle = `rgba(255, 255, 255, ${this.opacity})`;
    context.strokeStyle = `rgba(0, 0, 0, ${this.opacity * 0.8})`;
    context.lineWidth = 2;
    const [canvasAt, textAt] = this.places;
    // Kept inside the box whatever its size: a mark that reaches out counts as moved away.
    const inside = (at, w, h) => ({
      x: Math.max(0, Math.min(at.x * width, width - w - 4)), y: Math.max(0, Math.min(at.y * height, height - h - 4)),
    });
    const block = inside(canvasAt, Math.max(...lines.map((line) => context.measureText(line).width)),
      lines.length * size * 1.35);
    lines.forEach((line, i) => {
      const y = block.y + i * size * 1.35;
      context.strokeText(line, block.x, y);
      context.fillText(line, block.x, y);
    });
    this.text.textContent = lines.join('\n');
    this.text.style.maxWidth = `${width}px`;
    this.text.style.maxHeight = `${height}px`;
    const place = inside(textAt, this.text.offsetWidth, this.text.offsetHeight);
    this.text.style.left = `${Math.round(place.x)}px`;
    this.text.style.top = `${Math.round(place.y)}px`;
    this.expected = this.text.textContent;
    if (this.running) this.observer?.observe(this.box, { childList: true, subtree: true, attributes: true });
  }

  // Whether the mark is in the box, shown, and where it was put.
  intact(mark) {
    if (!mark || !mark.isConnected || mark.parentNode !== this.box) return false;
    const style = getComputedStyle(mark);
    if (style.display === 'none' || style.visibility !== 'visible' || Number(style.opacity) < 0.99 ||
        style.position !== 'absolute' || style.transform !== 'none' || style.clipPath !== 'none' ||
        style.filter !== 'none' || Number(style.zIndex) < 2147483000) return false;
    const rect = mark.getBoundingClientRect(), box = this.box.getBoundingClientRect();
    if (rect.width < 4 || rect.height < 4 || rect.left < box.left - 1 || rect.top < box.top - 1 ||
        rect.right > box.right + 1 || rect.bottom > box.bottom + 1) return false;
    return mark !== this.text || mark.textContent === this.expected;
  }

  check() {
    if (!this.running || (this.intact(this.canvas) && this.intact(this.text))) return;
    const now = Date.now();
    this.redrawn = this.redrawn.filter((at) => now - at < TAMPER_WINDOW_MS);
    this.redrawn.push(now);
    // New marks in place of the old, wherever they were put: none is left behind, to show again
    // with its time stood still once the rule that hid it goes.
    this.make();
    this.draw();
    if (this.redrawn.length >= TAMPER_LIMIT) this.tampered();
  }
}
