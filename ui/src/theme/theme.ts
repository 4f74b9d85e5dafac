// The one light theme of the interface.
import { createTheme } from '@mui/material/styles';

declare module '@mui/material/styles' {
  interface Palette {
    textTertiary: string;
    defaultSelected: Palette['primary'];
    special: Palette['primary'];
  }
  interface PaletteOptions {
    textTertiary?: string;
    defaultSelected?: PaletteOptions['primary'];
    special?: PaletteOptions['primary'];
  }
}

export const theme = createTheme({
  palette: {
    mode: 'light',
    primary: { main: '#1b4dd8', contrastText: '#ffffff' },
    secondary: { main: '#5b2fc9' },
    error: { main: '#c62828' },
    warning: { main: '#b26a00' },
    success: { main: '#2e7d32' },
    info: { main: '#0277bd' },
    text: { primary: '#161b26', secondary: '#4a5263' },
    textTertiary: '#7a8294',
    defaultSelected: { main: '#2e7d32', contrastText: '#ffffff' },
    special: { main: '#7b1fa2', contrastText: '#ffffff' },
    background: { default: '#f6f7fb', paper: '#ffffff' },
  },
  shape: { borderRadius: 8 },
  typography: {
    fontFamily: '"Inter", "Segoe UI", system-ui, -apple-system, sans-serif',
    h2: { fontSize: '1.75rem', fontWeight: 600 },
    button: { textTransform: 'none', fontWeight: 600 },
  },
  components: {
    MuiButtonBase: { defaultProps: { disableRipple: false } },
  },
});
