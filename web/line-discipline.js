// What a terminal in its usual (canonical) mode makes of the keys typed: the
// program gets whole lines, and the line being typed can be edited before
// Enter. Pure logic, no page and no terminal: take() turns what xterm.js
// sends for a key or a paste into steps for the page to carry out.
//
// Each step is one of
//   { echo: TEXT }   draw TEXT, the echo of one code point just typed
//   { erase: N }     take back the echoes of the last N code points
//   { newline: true } the line is done: move to the next one
//   { line: TEXT }   TEXT is for the program, as the next read's bytes
//   { end: true }    the input's end for the next read (Ctrl-D on an empty line)
//   { signal: NAME } Ctrl-C (INT) or Ctrl-\ (QUIT): the program is to end
//
// As a Linux terminal does (stty sane): Enter or Ctrl-J ends the line with a
// line feed; Ctrl-D hands over what is typed, without a line feed, or on an
// empty line ends the input; Backspace (DEL, or Ctrl-H) takes back one whole
// character as the reader sees it (a grapheme: an emoji, a letter with its
// accents); Ctrl-W a word; Ctrl-U the line; Ctrl-V types the next key as it
// is. Other control characters are typed, echoed as ^X. Not typed: escape
// sequences (cursor and function keys, Alt with a key, reports), the
// Escape key itself, and Ctrl-Z, Ctrl-S and Ctrl-Q (no job control or flow
// control here).

const ESC = '\x1b';

export class LineDiscipline {
  constructor() {
    this.typed = []; // the line being typed, one code point per entry
    this.literal = false; // Ctrl-V: the next code point is typed as it is
  }

  take(data) {
    const steps = [];
    const points = Array.from(data);
    for (let at = 0; at < points.length;) {
      const point = points[at];
      if (this.literal) {
        this.literal = false;
        this.type(point, steps);
        at++;
      } else if (point === ESC) {
        at = afterEscape(points, at);
      } else {
        this.control(point, steps);
        at++;
      }
    }
    return steps;
  }

  control(point, steps) {
    switch (point) {
      case '\r':
      case '\n':
        steps.push({ newline: true }, { line: this.typed.join('') + '\n' });
        this.typed = [];
        break;
      case '\x04': // Ctrl-D
        steps.push(this.typed.length ? { line: this.typed.join('') } : { end: true });
        this.typed = [];
        break;
      case '\x7f': // Backspace
      case '\b': // Ctrl-H, Ctrl-Backspace
        this.erase(lastGrapheme(this.typed), steps);
        break;
      case '\x17': // Ctrl-W
        this.erase(lastWord(this.typed), steps);
        break;
      case '\x15': // Ctrl-U
        this.erase(this.typed.length, steps);
        break;
      case '\x16': // Ctrl-V
        this.literal = true;
        break;
      case '\x03': // Ctrl-C
        this.typed = [];
        steps.push({ echo: '^C' }, { newline: true }, { signal: 'INT' });
        break;
      case '\x1c': // Ctrl-backslash
        this.typed = [];
        steps.push({ echo: '^\\' }, { newline: true }, { signal: 'QUIT' });
        break;
      case '\x1a': // Ctrl-Z
      case '\x11': // Ctrl-Q
      case '\x13': // Ctrl-S
        break;
      default:
        this.type(point, steps);
    }
  }

  type(point, steps) {
    this.typed.push(point);
    steps.push({ echo: echoOf(point) });
  }

  erase(count, steps) {
    if (count === 0) return;
    this.typed.length -= count;
    steps.push({ erase: count });
  }
}

// How a typed code point is drawn: control characters as ^X, as a terminal
// with echoctl draws them; a tab as a tab.
function echoOf(point) {
  const code = point.codePointAt(0);
  if (point === '\t' || code >= 0x20 && code !== 0x7f) return point;
  return '^' + String.fromCharCode(code ^ 0x40);
}

// How many code points the last grapheme of TYPED holds.
function lastGrapheme(typed) {
  if (typed.length === 0) return 0;
  // A grapheme is at most a few code points; a tail of 32 holds the last
  // whole one, and keeps Backspace cheap on a long line.
  const tail = typed.slice(-32).join('');
  let last = '';
  for (const { segment } of new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(tail)) last = segment;
  return Array.from(last).length;
}

// How many code points Ctrl-W takes back: the blanks at the end, then the
// word before them.
function lastWord(typed) {
  let at = typed.length;
  const blank = (point) => point === ' ' || point === '\t';
  while (at > 0 && blank(typed[at - 1])) at--;
  while (at > 0 && !blank(typed[at - 1])) at--;
  return typed.length - at;
}

// Where what follows the escape sequence at AT in POINTS starts. A key or a
// report comes whole in one piece of what xterm.js sends; a sequence cut off
// at its end is dropped with it.
function afterEscape(points, at) {
  const next = points[at + 1];
  const code = (i) => (i < points.length ? points[i].codePointAt(0) : -1);
  switch (next) {
    case undefined: // the Escape key
      return at + 1;
    case '[': { // CSI: parameters, intermediates, one final byte
      let i = at + 2;
      while (code(i) >= 0x20 && code(i) <= 0x3f) i++;
      return code(i) >= 0x40 && code(i) <= 0x7e ? i + 1 : i;
    }
    case 'O': // SS3: one character (F1 to F4, application cursor keys)
      return Math.min(at + 3, points.length);
    case ']': // OSC, DCS, SOS, PM, APC: up to BEL or ST
    case 'P':
    case 'X':
    case '^':
    case '_': {
      let i = at + 2;
      while (i < points.length) {
        if (points[i] === '\x07' || points[i] === '\x9c') return i + 1;
        if (points[i] === ESC && points[i + 1] === '\\') return i + 2;
        i++;
      }
      return i;
    }
    case ESC: // Alt with Escape, or two Escape keys at once
      return at + 1;
    default: // Alt with a key
      return at + 2;
  }
}
