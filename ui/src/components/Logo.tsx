// The product logo, drawn inline (no image fetched at run time).
import { Box } from '@mui/material';
import { keyframes } from '@emotion/react';

const spin = keyframes`from { transform: rotate(0deg); } to { transform: rotate(360deg); }`;

export function Logo({ size = 'large', animated = false, withName = false }: { size?: 'small' | 'large'; animated?: boolean; withName?: boolean }) {
  const px = size === 'small' ? 24 : 48;
  return (
    <Box component="span" role="img" aria-label="Corvanta logo" data-animated={animated || undefined} sx={{ display: 'inline-flex', alignItems: 'center', gap: 1 }}>
      <Box
        component="svg"
        viewBox="0 0 48 48"
        width={px}
        height={px}
        aria-hidden
        sx={animated ? { animation: `${spin} 1.2s linear infinite` } : undefined}
      >
        <circle cx="24" cy="24" r="22" fill="#1b4dd8" />
        <path d="M33 16a12 12 0 1 0 0 16" fill="none" stroke="#fff" strokeWidth="5" strokeLinecap="round" />
      </Box>
      {withName && (
        <Box component="span" sx={{ fontWeight: 700, fontSize: size === 'small' ? 16 : 24, color: '#161b26' }}>
          Corvanta
        </Box>
      )}
    </Box>
  );
}
