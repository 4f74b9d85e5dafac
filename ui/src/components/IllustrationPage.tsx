// A full-height page with an illustration, a heading, descriptions, a call to action, a footer
// and a help menu at the bottom right.
import { useState, type ReactNode } from 'react';
import { Box, IconButton, Menu, MenuItem, Typography } from '@mui/material';
import HelpOutline from '@mui/icons-material/HelpOutlineOutlined';
import CloudOff from '@mui/icons-material/CloudOff';
import { openUrl } from '../plugins/opener';
import { useConfig } from '../config/ConfigProvider';
import { Logo } from './Logo';

export function IllustrationPage({
  heading,
  description,
  secondDescription,
  callToAction,
  footer,
  errorStyle = false,
  illustration,
}: {
  heading: ReactNode;
  description?: ReactNode;
  secondDescription?: ReactNode;
  callToAction?: ReactNode;
  footer?: ReactNode;
  errorStyle?: boolean;
  illustration?: ReactNode;
}) {
  const { hubUrl, settings } = useConfig();
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const open = (url: string) => {
    setAnchor(null);
    void openUrl(url).catch(() => undefined);
  };
  return (
    <Box component="main" sx={{ minHeight: '100vh', display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 2, p: 4, textAlign: 'center', position: 'relative' }}>
      <Box sx={{ color: errorStyle ? 'error.main' : 'primary.main', fontSize: 72 }} aria-hidden>
        {illustration ?? (errorStyle ? <CloudOff fontSize="inherit" /> : <Logo />)}
      </Box>
      <Typography variant="h2" component="h1" color={errorStyle ? 'error' : undefined}>
        {heading}
      </Typography>
      {description && <Typography color="text.secondary">{description}</Typography>}
      {secondDescription && <Typography color="text.secondary">{secondDescription}</Typography>}
      {callToAction && <Box>{callToAction}</Box>}
      {footer && (
        <Typography variant="body2" color="text.secondary" sx={{ mt: 4 }}>
          {footer}
        </Typography>
      )}
      <IconButton aria-label="Help" onClick={(e) => setAnchor(e.currentTarget)} sx={{ position: 'absolute', right: 16, bottom: 16 }}>
        <HelpOutline />
      </IconButton>
      <Menu anchorEl={anchor} open={!!anchor} onClose={() => setAnchor(null)}>
        <MenuItem onClick={() => open(hubUrl)}>Corvanta Hub</MenuItem>
        <MenuItem onClick={() => open(settings.documentationUrl)}>Documentation</MenuItem>
      </Menu>
    </Box>
  );
}
