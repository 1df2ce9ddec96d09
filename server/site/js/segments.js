// The segments of one protected file, read for the replies to a player and
// kept sealed (as stored, encrypted): each is verified as a whole once, when it
// arrives, and a reply then opens from it only the part it sends, keeping
// nothing of it. The segment a reply waits for is read at once; the next ones (one by
// default) are read after it, one read at a time, so that reading ahead never
// shares the connection and the processor with the read a reply waits for. When the player goes to a
// segment that is not here (a seek), reads ahead that no reply waits for are
// abandoned for the same reason. The player drops its request and asks again,
// a little further on, several times a second while it plays or seeks: a few
// sealed segments stay in memory for those requests; nothing is stored anywhere else.

export class Segments {
  constructor(file, { keep = 6, ahead = 1 } = {}) {
    this.file = file;
    this.keep = keep;
    this.ahead = ahead;
    this.entries = new Map(); // index -> {index, promise, controller, waiters, arriving}; oldest use first
    this.front = 0; // the segment a reply asked for last; reading ahead follows it
    this.closed = false;
    // The last segment proves the header authentic and the file complete: no
    // byte is handed out before it verified. Read alongside the first one.
    this.endVerified = this.wait(file.count - 1).promise.then(() => true);
    this.endVerified.catch(() => {});
  }

  // A reply's wait for the sealed bytes of segment i, once they verified: {promise, release()}.
  // A reply that no longer wants the bytes releases them.
  wait(i) {
    let entry = this.entries.get(i);
    if (entry) {
      this.entries.delete(i);
      this.entries.set(i, entry);
    } else {
      this.abandonGuesses(i);
      entry = this.start(i);
    }
    entry.waiters++;
    this.front = i;
    this.readAhead();
    let held = true;
    const release = () => {
      if (!held) return;
      held = false;
      entry.waiters--;
      if (!entry.waiters && entry.arriving && !this.near(entry.index)) this.abandon(entry);
    };
    entry.promise.then(release, release);
    return { promise: entry.promise, release };
  }

  close() {
    this.closed = true;
    for (const entry of this.entries.values()) entry.controller.abort();
    this.entries.clear();
  }

  start(index) {
    const entry = { index, controller: new AbortController(), waiters: 0, arriving: true };
    entry.promise = (async () => {
      let sealed;
      try {
        sealed = await this.file.readSegment(index, entry.controller.signal);
      } finally {
        entry.arriving = false;
        this.readAhead();
      }
      await this.file.openSegment(index, sealed);
      return sealed;
    })();
    entry.promise.catch(() => {
      if (this.entries.get(index) === entry) this.entries.delete(index);
    });
    this.entries.set(index, entry);
    for (const [oldest, old] of this.entries) {
      if (this.entries.size <= this.keep) break;
      this.entries.delete(oldest);
      if (!old.waiters) old.controller.abort();
    }
    return entry;
  }

  // Reads the first missing segment after the front, when nothing else is on its way
  // (and nothing once the player closed: the reads it abandoned end here too).
  readAhead() {
    if (this.closed) return;
    for (const entry of this.entries.values()) if (entry.arriving) return;
    for (let next = this.front + 1; next <= this.front + this.ahead && next < this.file.count; next++) {
      if (!this.entries.has(next)) {
        this.start(next);
        return;
      }
    }
  }

  near(index) {
    return index >= this.front && index <= this.front + this.ahead;
  }

  // A reply wants segment i, which is not here: reads ahead elsewhere that no reply waits for only slow it down.
  abandonGuesses(i) {
    for (const entry of [...this.entries.values()]) {
      if (entry.arriving && !entry.waiters && (entry.index < i || entry.index > i + this.ahead)) this.abandon(entry);
    }
  }

  abandon(entry) {
    entry.controller.abort();
    if (this.entries.get(entry.index) === entry) this.entries.delete(entry.index);
  }
}
