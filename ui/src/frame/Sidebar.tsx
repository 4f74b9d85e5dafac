// The sidebar: navigation with chips, the signed-in user, sign-out, organisation and version.
import { useContext } from 'react';
import { Box, Divider, List, ListItemButton, ListItemIcon, ListItemText, Typography, Link as MuiLink } from '@mui/material';
import { Link as RouterLink, useLocation, UNSAFE_DataRouterStateContext } from 'react-router';
import FolderOutlined from '@mui/icons-material/FolderOutlined';
import StorageOutlined from '@mui/icons-material/StorageOutlined';
import TaskOutlined from '@mui/icons-material/TaskOutlined';
import ViewInArOutlined from '@mui/icons-material/ViewInArOutlined';
import MenuBookOutlined from '@mui/icons-material/MenuBookOutlined';
import ArticleOutlined from '@mui/icons-material/ArticleOutlined';
import SettingsOutlined from '@mui/icons-material/SettingsOutlined';
import LocalHospitalOutlined from '@mui/icons-material/LocalHospitalOutlined';
import LogoutOutlined from '@mui/icons-material/LogoutOutlined';
import { Logo } from '../components/Logo';
import { Chip, type ChipColor } from '../components/Labels';
import { useApiGet } from '../api/hooks';
import { useConfig } from '../config/ConfigProvider';
import { useIdentity, useSession } from '../auth/AuthProvider';
import { emitLogout } from '../auth/runtime';
import { openPath, openUrl } from '../plugins/opener';
import { appLogDir } from '../plugins/path';
import { logger } from '../telemetry/logger';
import { activeItem, adminItems, MAIN_ITEMS, type NavItem } from './navigation';
import { useEhrMenu, useUpdateIndicator, type EhrMenu } from './slots';

const ICONS: Record<string, React.ReactNode> = {
  projects: <FolderOutlined />,
  datasets: <StorageOutlined />,
  tasks: <TaskOutlined />,
  models: <ViewInArOutlined />,
  documentation: <MenuBookOutlined />,
  logs: <ArticleOutlined />,
  settings: <SettingsOutlined />,
  ehr: <LocalHospitalOutlined />,
};

/** The EHR item's chip: ✓ when connected without a problem, else "!" in warning or error colour. */
export function ehrChip(ehr: EhrMenu): { content: string; color: ChipColor } | undefined {
  if (ehr.kind === 'no-ehr') return undefined;
  if (ehr.connected) return ehr.hasProblem ? { content: '!', color: 'warning' } : { content: '✓', color: 'defaultSelected' };
  return { content: '!', color: ehr.hasProblem ? 'error' : 'warning' };
}

async function openLogFolder() {
  try {
    await openPath(await appLogDir());
  } catch (failure) {
    logger.error('Could not open the log folder', undefined, failure);
  }
}

export function Sidebar() {
  const { settings } = useConfig();
  const { pathname } = useLocation();
  const { user } = useIdentity();
  const session = useSession();
  const ehr = useEhrMenu();
  const updateIndicator = useUpdateIndicator();
  const routerState = useContext(UNSAFE_DataRouterStateContext);
  const navigating = !!routerState && routerState.navigation.state !== 'idle';
  const models = useApiGet<{ total?: number }>('/api/models/requests');

  const admin = adminItems(settings.documentationUrl, ehr.menuTitle);
  const active = activeItem([MAIN_ITEMS, admin], pathname);
  const chips: Record<string, { content: string; color: ChipColor } | undefined> = {
    models: models.data?.total ? { content: String(models.data.total), color: 'primary' } : undefined,
    settings: updateIndicator ? { content: '1', color: 'primary' } : undefined,
    ehr: ehrChip(ehr),
  };
  const org = user?.[`${settings.identity.claimNamespace}org_display_name`] ?? user?.org_display_name;

  const item = (nav: NavItem) => {
    const selected = active === nav.id;
    const body = (
      <>
        <ListItemIcon sx={{ minWidth: 36 }}>{ICONS[nav.id]}</ListItemIcon>
        <ListItemText primary={nav.title} />
        {chips[nav.id] && <Chip {...chips[nav.id]!} />}
      </>
    );
    if (nav.id === 'logs') {
      return (
        <ListItemButton key={nav.id} onClick={() => void openLogFolder()}>
          {body}
        </ListItemButton>
      );
    }
    if (nav.isExternal) {
      return (
        <ListItemButton key={nav.id} component="a" href={nav.href} onClick={(e: React.MouseEvent) => (e.preventDefault(), void openUrl(nav.href!).catch(() => undefined))}>
          {body}
        </ListItemButton>
      );
    }
    return (
      <ListItemButton key={nav.id} component={RouterLink} to={nav.href!} selected={selected} aria-current={selected ? 'page' : undefined}>
        {body}
      </ListItemButton>
    );
  };

  return (
    <Box component="nav" aria-label="Main" sx={{ width: 240, flexShrink: 0, borderRight: 1, borderColor: 'divider', bgcolor: 'background.paper', display: 'flex', flexDirection: 'column', height: '100vh' }}>
      <Box sx={{ p: 2 }}>
        <Logo size="small" withName animated={navigating} />
      </Box>
      <List dense>{MAIN_ITEMS.map(item)}</List>
      <Divider />
      <List dense>{admin.map(item)}</List>
      <Box sx={{ flex: 1 }} />
      <Box sx={{ p: 2, display: 'flex', flexDirection: 'column', gap: 0.5 }}>
        {session.username && (
          <MuiLink component={RouterLink} to="/settings" underline="hover" sx={{ fontWeight: 600 }}>
            {session.username}
          </MuiLink>
        )}
        {typeof org === 'string' && org && <Typography variant="body2" color="text.secondary">{org}</Typography>}
        <ListItemButton onClick={emitLogout} sx={{ px: 0 }}>
          <ListItemIcon sx={{ minWidth: 36 }}>
            <LogoutOutlined />
          </ListItemIcon>
          <ListItemText primary="Sign out" />
        </ListItemButton>
        <MuiLink component={RouterLink} to="/settings?view=application" variant="caption" color="text.secondary">
          v{settings.appVersion}
        </MuiLink>
      </Box>
    </Box>
  );
}
