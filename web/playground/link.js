// "Link to this edit": the edited text in the address's fragment, after
// "#edit=", as its length in UTF-8 bytes, a dot, then base64url of those
// bytes. A browser sends no fragment to the server, so the text is never
// uploaded, and the link opens the playground from any static host that
// serves the page. The length tells a link that was cut short (a mail
// program or a chat that breaks long lines) from the edit itself.

const prefix = '#edit=';

export function linkTo(text, base = location.href) {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (let at = 0; at < bytes.length; at += 0x8000) binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  const encoded = btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  const url = new URL(base);
  url.hash = '';
  return `${url.href}${prefix}${bytes.length}.${encoded}`;
}

// The text a fragment HASH holds: a string, null where it holds no edit;
// throws where it holds one that cannot be read, or only part of one.
export function editIn(hash) {
  if (!hash.startsWith(prefix)) return null;
  const [, length, encoded] = /^(?:([0-9]+)\.)?(.*)$/s.exec(hash.slice(prefix.length));
  if (length === undefined) throw new Error('it does not say how long its edit is');
  if (!/^[A-Za-z0-9_-]*$/.test(encoded)) throw new Error('its edit is not base64url');
  const size = Number(length);
  const expected = Math.floor(size / 3) * 4 + (size % 3 ? (size % 3) + 1 : 0);
  if (encoded.length !== expected) {
    throw new Error(`its edit was cut short or changed: ${encoded.length} characters of base64url, ` +
      `where ${size} bytes take ${expected}`);
  }
  const binary = atob(encoded.replace(/-/g, '+').replace(/_/g, '/'));
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    throw new Error('its edit is not UTF-8 text');
  }
}
