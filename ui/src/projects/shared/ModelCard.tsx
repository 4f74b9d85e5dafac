// One model as a card: icon, name, version, privacy, owner and, when it is not usable as it is,
// its access state. With a link the whole card opens it outside the window.
import type { ReactNode } from 'react';
import { Box, ButtonBase, Skeleton, Typography } from '@mui/material';
import ModelTraining from '@mui/icons-material/ModelTraining';
import Lock from '@mui/icons-material/Lock';
import Public from '@mui/icons-material/Public';
import Person from '@mui/icons-material/PersonOutlined';
import { Tag, type TagVariant } from '../../components/Labels';
import { openUrl } from '../../plugins/opener';
import { accessChip } from './modelCards';

export interface ModelCardProps {
  name: string;
  version?: string | number;
  isPrivate?: boolean;
  ownerName?: string;
  /** "active", "requested", "rejected", ...; no chip while unknown. */
  accessState?: string;
  link?: string;
  disabled?: boolean;
  narrow?: boolean;
  dark?: boolean;
  testId?: string;
}

export function ModelCard({ name, version, isPrivate, ownerName, accessState, link, disabled = false, narrow = false, dark = false, testId = 'model-card' }: ModelCardProps) {
  const access = accessChip(accessState, ownerName);
  const body: ReactNode = (
    <>
      <ModelTraining aria-hidden sx={{ fontSize: 20, color: dark ? 'grey.300' : 'text.secondary' }} />
      <Box sx={{ minWidth: 0, display: 'flex', flexDirection: 'column', gap: 0.5, alignItems: 'flex-start' }}>
        <Typography
          variant="body2"
          title={name}
          sx={{ fontWeight: 600, maxWidth: narrow ? 170 : 350, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis', color: dark ? 'common.white' : 'text.primary' }}
        >
          {name}
        </Typography>
        <Box sx={{ display: 'flex', gap: 0.5, flexWrap: 'wrap', alignItems: 'center' }}>
          {version !== undefined && version !== '' && <Tag content={`v${version}`} variant="white" />}
          {isPrivate === true && <Tag content="Private" icon={<Lock sx={{ fontSize: 12 }} aria-hidden />} />}
          {isPrivate === false && <Tag content="Public" icon={<Public sx={{ fontSize: 12 }} aria-hidden />} />}
          {ownerName && <Tag content={ownerName} variant="transparent" icon={<Person sx={{ fontSize: 12 }} aria-hidden />} />}
          {access && <Tag content={access.label} variant={access.colour satisfies TagVariant} />}
        </Box>
      </Box>
    </>
  );
  const sx = {
    display: 'flex',
    alignItems: 'flex-start',
    gap: 1.5,
    p: 1.5,
    borderRadius: 1,
    textAlign: 'left' as const,
    width: '100%',
    minWidth: narrow ? 'min(232px, 100%)' : 'min(500px, 100%)',
    bgcolor: dark ? 'rgba(255,255,255,0.08)' : 'grey.100',
    opacity: disabled ? 0.5 : 1,
  };
  if (link && !disabled) {
    return (
      <ButtonBase
        data-testid={testId}
        aria-label={`Open model ${name}`}
        onClick={() => void openUrl(link).catch(() => undefined)}
        sx={{ ...sx, justifyContent: 'flex-start', '&:hover, &:focus-visible': { bgcolor: dark ? 'rgba(255,255,255,0.14)' : 'grey.200' } }}
      >
        {body}
      </ButtonBase>
    );
  }
  return (
    <Box data-testid={testId} aria-disabled={disabled || undefined} sx={sx}>
      {body}
    </Box>
  );
}

export function ModelCardSkeleton({ narrow = false }: { narrow?: boolean }) {
  return <Skeleton data-testid="model-card-loading" variant="rounded" height={64} sx={{ minWidth: narrow ? 'min(232px, 100%)' : 'min(500px, 100%)' }} />;
}
