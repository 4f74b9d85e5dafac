import { describe, expect, it } from 'vitest';
import { parseInline, parseMarkdown, safeLinkTarget } from './markdown';

describe('Markdown of other users', () => {
  it.each([
    ['https://example.org/a', 'https://example.org/a'],
    ['http://example.org', 'http://example.org'],
    ['mailto:ada@example.org', 'mailto:ada@example.org'],
    ['javascript:alert(1)', undefined],
    ['JavaScript:alert(1)', undefined],
    ['file:///etc/passwd', undefined],
    ['corvanta-app://projects/1', undefined],
    ['data:text/html,<b>x</b>', undefined],
    ['/relative', undefined],
  ])('link target %s → %s', (href, expected) => {
    expect(safeLinkTarget(href)).toBe(expected);
  });

  it('keeps raw HTML as text', () => {
    expect(parseMarkdown('<img src=x onerror=alert(1)> **hi**')).toEqual([
      { kind: 'paragraph', children: [{ kind: 'text', text: '<img src=x onerror=alert(1)> ' }, { kind: 'strong', children: [{ kind: 'text', text: 'hi' }] }] },
    ]);
  });

  it('drops a link with a refused target and keeps its label', () => {
    expect(parseInline('see [here](javascript:void%200) and [docs](https://d.example/x)')).toEqual([
      { kind: 'text', text: 'see ' },
      { kind: 'text', text: 'here' },
      { kind: 'text', text: ' and ' },
      { kind: 'link', href: 'https://d.example/x', children: [{ kind: 'text', text: 'docs' }] },
    ]);
  });

  it('reads headings, lists, emphasis, code and bare links', () => {
    expect(parseMarkdown('# Aims\n\n- *one*\n- `two`\n\nSee https://x.example/p.')).toEqual([
      { kind: 'heading', level: 1, children: [{ kind: 'text', text: 'Aims' }] },
      { kind: 'list', ordered: false, items: [[{ kind: 'em', children: [{ kind: 'text', text: 'one' }] }], [{ kind: 'code', text: 'two' }]] },
      { kind: 'paragraph', children: [{ kind: 'text', text: 'See ' }, { kind: 'link', href: 'https://x.example/p.', children: [{ kind: 'text', text: 'https://x.example/p.' }] }] },
    ]);
  });
});
