// The part of a signed-in user's id that names their files: the text after the first "|" (the
// whole id when it has none). The id comes from the identity provider's `sub` claim, so a
// character that would change the path ("/", "\", NUL), a "%" (the escape itself, so that two ids
// never share a name) and a name of dots only are written as "%XX"; every other name is unchanged.
const UNSAFE = /[%/\\\0]/g;

const escaped = (char: string) => `%${char.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')}`;

export function userFileKey(userId: string): string {
  const bar = userId.indexOf('|');
  const key = bar === -1 ? userId : userId.slice(bar + 1);
  if (/^\.*$/.test(key)) return key.replace(/\./g, escaped);
  return key.replace(UNSAFE, escaped);
}
