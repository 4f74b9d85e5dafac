// Rows and columns.
import { Box, type BoxProps } from '@mui/material';

interface FlexProps extends BoxProps {
  gap?: number | string;
  align?: 'flex-start' | 'center' | 'flex-end' | 'stretch' | 'baseline';
  justify?: 'flex-start' | 'center' | 'flex-end' | 'space-between' | 'space-around';
}

export function Row({ gap = 1, align = 'center', justify = 'flex-start', sx, ...rest }: FlexProps) {
  return <Box sx={{ display: 'flex', flexDirection: 'row', gap, alignItems: align, justifyContent: justify, ...sx }} {...rest} />;
}

export function Column({ gap = 1, align = 'stretch', justify = 'flex-start', autoScroll = false, sx, ...rest }: FlexProps & { autoScroll?: boolean }) {
  return (
    <Box
      sx={{ display: 'flex', flexDirection: 'column', gap, alignItems: align, justifyContent: justify, ...(autoScroll ? { overflowY: 'auto', minHeight: 0 } : {}), ...sx }}
      {...rest}
    />
  );
}
