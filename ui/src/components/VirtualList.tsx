// A scrolling list that renders only the rows in view (lists that can grow long).
import { useEffect, useRef, type ReactNode } from 'react';
import { Box } from '@mui/material';
import { useVirtualizer } from '@tanstack/react-virtual';

// The list renders again on every scroll: its rows are plain elements with their place set on
// them, not styled components, so a scroll costs no style work and the stylesheet gets no rule
// per offset (each new rule restyles the page).
const ROW_STYLE = { position: 'absolute', top: 0, left: 0, width: '100%' } as const;

export function VirtualList<T>({
  items,
  rowKey,
  renderRow,
  estimateRowHeight = 48,
  height = '100%',
  label,
  onEndReached,
}: {
  items: readonly T[];
  rowKey: (item: T) => string;
  renderRow: (item: T, index: number) => ReactNode;
  estimateRowHeight?: number;
  height?: number | string;
  label: string;
  /** Called when the last row comes into view (the next page of a paged list). */
  onEndReached?: () => void;
}) {
  const parent = useRef<HTMLDivElement>(null);
  // eslint-disable-next-line react-hooks/incompatible-library -- the virtualizer is read during render by design
  const virtualizer = useVirtualizer<HTMLDivElement, Element>({ count: items.length, getScrollElement: () => parent.current, estimateSize: () => estimateRowHeight, overscan: 8 });
  const rows = virtualizer.getVirtualItems();
  const atEnd = rows.length > 0 && rows[rows.length - 1]!.index === items.length - 1;
  const reached = useRef(onEndReached);
  useEffect(() => {
    reached.current = onEndReached;
  });
  // Once per length: a list that grew by a page can ask for the next one.
  useEffect(() => {
    if (atEnd) reached.current?.();
  }, [atEnd, items.length]);
  return (
    <Box ref={parent} role="list" aria-label={label} sx={{ height, overflowY: 'auto' }}>
      <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
        {rows.map((row) => (
          <div key={rowKey(items[row.index]!)} role="listitem" data-index={row.index} ref={virtualizer.measureElement} style={{ ...ROW_STYLE, transform: `translateY(${row.start}px)` }}>
            {renderRow(items[row.index]!, row.index)}
          </div>
        ))}
      </div>
    </Box>
  );
}
