// Renders Markdown other users wrote: no raw HTML, links open outside the window (http(s) and
// mailto only).
import { Fragment, useMemo, type ReactNode } from 'react';
import { Box, Typography } from '@mui/material';
import { Link } from './Misc';
import { parseMarkdown, type Inline } from './markdown';

function inline(nodes: Inline[]): ReactNode {
  return nodes.map((node, i) => {
    switch (node.kind) {
      case 'text':
        return <Fragment key={i}>{node.text}</Fragment>;
      case 'strong':
        return <strong key={i}>{inline(node.children)}</strong>;
      case 'em':
        return <em key={i}>{inline(node.children)}</em>;
      case 'code':
        return <code key={i}>{node.text}</code>;
      case 'link':
        return (
          <Link key={i} href={node.href}>
            {inline(node.children)}
          </Link>
        );
    }
  });
}

export function Markdown({ text }: { text: string }) {
  const blocks = useMemo(() => parseMarkdown(text), [text]);
  return (
    <Box data-testid="markdown" sx={{ '& p': { m: 0, mb: 1, whiteSpace: 'pre-wrap' }, '& ul, & ol': { mt: 0, mb: 1, pl: 3 } }}>
      {blocks.map((block, i) => {
        if (block.kind === 'heading')
          return (
            <Typography key={i} component={`h${Math.min(block.level + 2, 6)}` as 'h3'} variant="subtitle1" sx={{ fontWeight: 600 }}>
              {inline(block.children)}
            </Typography>
          );
        if (block.kind === 'list') {
          const List = block.ordered ? 'ol' : 'ul';
          return (
            <List key={i}>
              {block.items.map((item, j) => (
                <li key={j}>{inline(item)}</li>
              ))}
            </List>
          );
        }
        return <p key={i}>{inline(block.children)}</p>;
      })}
    </Box>
  );
}
