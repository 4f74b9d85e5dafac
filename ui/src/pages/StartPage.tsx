// Route `/`, the page the window opens with (bare layout). Until the start-up page with the
// orchestrator's progress lands, it waits for the platform to answer and moves on to /projects.
import { useEffect } from 'react';
import { Box } from '@mui/material';
import { useNavigate } from 'react-router';
import { Logo } from '../components/Logo';
import { ProgressBar } from '../components/Misc';
import { useConnectivity } from '../frame/connectivity';

export function StartPage() {
  const navigate = useNavigate();
  const { isLoading, isOnline } = useConnectivity();
  useEffect(() => {
    if (!isLoading && isOnline) void navigate('/projects');
  }, [isLoading, isOnline, navigate]);
  return (
    <Box component="main" sx={{ minHeight: '100vh', display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 3 }}>
      <h1 style={{ position: 'absolute', left: -10000 }}>Corvanta</h1>
      <Logo animated />
      <Box sx={{ width: 320 }}>
        <ProgressBar label="Connecting to Corvanta" />
      </Box>
    </Box>
  );
}
