// Bytes as the page and the playground hold them (Uint8Array): put
// together, compared, and where two first differ, counted from 1 as the
// regenerate tool counts (its "byte N").

// CHUNKS, one after another, in one array.
export function concat(chunks) {
  const all = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    all.set(chunk, at);
    at += chunk.length;
  }
  return all;
}

// Whether what comes, piece by piece, is EXPECTED byte for byte: a running
// comparison, so that nothing but a count is kept of what came.
export class Comparison {
  constructor(expected) {
    this.expected = expected;
    this.size = 0; // bytes taken so far
    this.differs = -1; // the offset of the first byte that differs, once one does
  }

  take(bytes) {
    if (this.differs < 0) {
      const { expected, size } = this;
      const comparable = Math.min(bytes.length, expected.length - size);
      let at = 0;
      while (at < comparable && bytes[at] === expected[size + at]) at++;
      // A byte past EXPECTED's end differs too.
      if (at < bytes.length) this.differs = size + at;
    }
    this.size += bytes.length;
    return this;
  }

  same() {
    return this.differs < 0 && this.size === this.expected.length;
  }

  // The first byte that differs, counted from 1 as the regenerate tool
  // counts: past the shorter one's end when one is the other's start.
  firstDifference() {
    return (this.differs < 0 ? this.size : this.differs) + 1;
  }
}

// Whether A and B are the same bytes.
export function same(a, b) {
  return new Comparison(a).take(b).same();
}

// Where A and B first differ, counted from 1 (for the same bytes, one past
// their end).
export function firstDifference(a, b) {
  return new Comparison(a).take(b).firstDifference();
}
