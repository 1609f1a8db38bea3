// A line diff of two texts: the longest common subsequence of their lines,
// then what is left out (-) and put in (+), with line numbers (the old
// text's for -, the new one's for +). The file is a few dozen lines, so the
// table is small.
export function lineDiff(before, after) {
  const a = before.split('\n');
  const b = after.split('\n');
  const common = Array.from({ length: a.length + 1 }, () => new Uint32Array(b.length + 1));
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      common[i][j] = a[i] === b[j] ? common[i + 1][j + 1] + 1 : Math.max(common[i + 1][j], common[i][j + 1]);
    }
  }
  const lines = [];
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && a[i] === b[j]) {
      lines.push({ kind: ' ', number: j + 1, text: b[j] });
      i++;
      j++;
    } else if (i < a.length && (j === b.length || common[i + 1][j] >= common[i][j + 1])) {
      lines.push({ kind: '-', number: i + 1, text: a[i] });
      i++;
    } else {
      lines.push({ kind: '+', number: j + 1, text: b[j] });
      j++;
    }
  }
  return lines;
}
