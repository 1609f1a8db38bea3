// "Link to this edit": the edited text in the address's fragment, after
// "#edit=", as base64url of its UTF-8 bytes. A browser sends no fragment
// to the server, so the text is never uploaded, and the link opens the
// playground from any static host that serves the page.

const prefix = '#edit=';

export function linkTo(text, base = location.href) {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (let at = 0; at < bytes.length; at += 0x8000) binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  const encoded = btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  const url = new URL(base);
  url.hash = '';
  return `${url.href}${prefix}${encoded}`;
}

// The text a fragment HASH holds: a string, null where it holds no edit;
// throws where it holds one that cannot be read.
export function editIn(hash) {
  if (!hash.startsWith(prefix)) return null;
  const encoded = hash.slice(prefix.length);
  if (!/^[A-Za-z0-9_-]*$/.test(encoded) || encoded.length % 4 === 1) {
    throw new Error('its edit is not base64url');
  }
  const binary = atob(encoded.replace(/-/g, '+').replace(/_/g, '/'));
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    throw new Error('its edit is not UTF-8 text');
  }
}
