// The screens shown instead of a page: sign-in, and the unverified e-mail.
import { useEffect, useRef } from 'react';
import { Box, Button as MuiButton, Link as MuiLink, Paper, Typography } from '@mui/material';
import { Button } from '../components/Button';
import { Logo } from '../components/Logo';
import { logger } from '../telemetry/logger';
import { useConfig } from '../config/ConfigProvider';
import { useIdentity } from './AuthProvider';
import { emitLogout } from './runtime';

function Frame({ children }: { children: React.ReactNode }) {
  return (
    <Box component="main" sx={{ minHeight: '100vh', display: 'flex', alignItems: 'center', justifyContent: 'center', p: 3 }}>
      <Paper sx={{ p: 4, width: 420, display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 3 }} elevation={2}>
        {children}
      </Paper>
    </Box>
  );
}

export function SignInScreen() {
  const { openLoginPage, openSignupPage, error, isAuthenticated } = useIdentity();
  const logged = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (error && !isAuthenticated && error.message !== logged.current) {
      logged.current = error.message;
      logger.error(`Login failed: ${error.message}`);
    }
  }, [error, isAuthenticated]);
  return (
    <Frame>
      <Logo withName />
      <Button fullWidth size="lg" onClick={() => void openLoginPage()}>
        Login via Corvanta
      </Button>
      <Typography variant="body2">
        Don&apos;t have an account yet?{' '}
        <MuiButton variant="text" size="small" onClick={() => void openSignupPage()}>
          Sign up
        </MuiButton>
      </Typography>
    </Frame>
  );
}

export function VerifyEmailScreen() {
  const { openLoginPage, openSignupPage, user } = useIdentity();
  const { settings } = useConfig();
  const count = user?.[`${settings.identity.claimNamespace}logins-count`];
  useEffect(() => {
    if (typeof count === 'number' && count > 2) logger.warn(`User ${user?.sub} has logged in ${count} times but hasn't verified their email`);
  }, [count, user?.sub]);
  return (
    <Frame>
      <Logo withName />
      <Typography>
        You haven&apos;t yet verified the email address you used to create your Corvanta account. Please check your inbox and log in once you have verified your email.
      </Typography>
      <Button
        size="lg"
        onClick={() => {
          emitLogout();
          void openLoginPage();
        }}
      >
        Login via Corvanta
      </Button>
      <Typography variant="body2">
        Don&apos;t have an account yet?{' '}
        <MuiLink component="button" onClick={() => void openSignupPage()}>
          Sign up
        </MuiLink>
      </Typography>
    </Frame>
  );
}
