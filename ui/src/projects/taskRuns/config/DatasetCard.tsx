// One option of the dataset choice: the dataset's state, name, description, owner, data source
// and place, the "Pre-filtered" and "EHR" chips, and its menu (view it, unlink it).
import { useId, useState, type ReactNode } from 'react';
import { Box, IconButton, Menu, MenuItem, Skeleton, Tooltip, Typography } from '@mui/material';
import FilterAlt from '@mui/icons-material/FilterAlt';
import MoreVert from '@mui/icons-material/MoreVert';
import SyncAlt from '@mui/icons-material/SyncAlt';
import WarningAmber from '@mui/icons-material/WarningAmber';
import { useNavigate } from 'react-router';
import { Card, Tag } from '../../../components/Labels';
import { DatasetStateBadge, DatasourceClassIcon } from '../../../datasets/DatasetStateBadge';
import { EHR_CONNECTED, EHR_PROBLEM, UNLINK_ONLY_OWNER, type CardFacts } from './datasetChoice';

export interface DatasetCardProps {
  facts: CardFacts;
  /** The choice's radio or checkbox, given the input's id: the card's name is its label. */
  control?: (inputId: string) => ReactNode;
  /** Present for the user's own datasets on the draft and the run here. */
  onUnlink?: () => void;
  /** Why the card cannot be chosen (shown under it). */
  blockedReason?: string;
  selected?: boolean;
  testId?: string;
}

/** A chip that shows its panel on hover and on keyboard focus. */
function HoverChip({ label, panel, children }: { label: string; panel: ReactNode; children: ReactNode }) {
  return (
    <Tooltip title={panel} describeChild>
      <Box component="span" tabIndex={0} aria-label={label} sx={{ display: 'inline-flex', borderRadius: 1, '&:focus-visible': { outline: '2px solid', outlineColor: 'primary.main' } }}>
        {children}
      </Box>
    </Tooltip>
  );
}

function CardMenu({ title, page, onUnlink }: { title: string; page?: string; onUnlink?: () => void }) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const navigate = useNavigate();
  const close = () => setAnchor(null);
  return (
    <>
      <IconButton size="small" aria-label={`Actions for ${title}`} aria-haspopup="menu" onClick={(event) => setAnchor(event.currentTarget)}>
        <MoreVert fontSize="small" />
      </IconButton>
      <Menu anchorEl={anchor} open={!!anchor} onClose={close}>
        <MenuItem
          disabled={!page}
          onClick={() => {
            close();
            if (page) void navigate(page);
          }}
        >
          View dataset
        </MenuItem>
        {onUnlink ? (
          <MenuItem
            onClick={() => {
              close();
              onUnlink();
            }}
          >
            Unlink dataset
          </MenuItem>
        ) : (
          <Tooltip title={UNLINK_ONLY_OWNER} placement="left">
            {/* A disabled item takes no pointer events: its wrapper carries the reason. */}
            <Box component="span" sx={{ display: 'block' }}>
              <MenuItem disabled aria-description={UNLINK_ONLY_OWNER}>
                Unlink dataset
              </MenuItem>
            </Box>
          </Tooltip>
        )}
      </Menu>
    </>
  );
}

export function DatasetCardSkeleton() {
  return <Skeleton variant="rounded" height={72} data-testid="dataset-card-loading" />;
}

export function DatasetCard({ facts, control, onUnlink, blockedReason, selected = false, testId = 'run-dataset-card' }: DatasetCardProps) {
  const inputId = useId();
  return (
    <Card
      data-testid={testId}
      data-selected={selected}
      sx={{ display: 'flex', alignItems: 'flex-start', gap: 1, p: 1.5, borderColor: selected ? 'primary.main' : 'divider', opacity: blockedReason ? 0.7 : 1 }}
    >
      {control?.(inputId)}
      <Box sx={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 0.5 }}>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap' }}>
          <DatasetStateBadge item={facts.state} />
          <Typography {...(control ? { component: 'label', htmlFor: inputId } : { component: 'span' })} sx={{ fontWeight: 700, overflow: 'hidden', textOverflow: 'ellipsis', cursor: control ? 'pointer' : undefined }}>
            {facts.title}
          </Typography>
          {facts.presetFilters.length > 0 && (
            <HoverChip
              label={`Pre-filtered: ${facts.presetFilters.join('; ')}`}
              panel={
                <Box component="ul" sx={{ m: 0, pl: 2 }} data-testid="preset-filters">
                  {facts.presetFilters.map((line) => (
                    <li key={line}>{line}</li>
                  ))}
                </Box>
              }
            >
              <Tag content="Pre-filtered" variant="blue" icon={<FilterAlt sx={{ fontSize: 14 }} aria-hidden />} />
            </HoverChip>
          )}
          {facts.ehr && (
            <HoverChip label={`EHR: ${facts.ehr === 'connected' ? EHR_CONNECTED : EHR_PROBLEM}`} panel={facts.ehr === 'connected' ? EHR_CONNECTED : EHR_PROBLEM}>
              <Tag
                content="EHR"
                variant="white"
                icon={facts.ehr === 'connected' ? <SyncAlt sx={{ fontSize: 14, color: 'success.main' }} aria-hidden /> : <WarningAmber sx={{ fontSize: 14, color: 'warning.main' }} aria-hidden />}
              />
            </HoverChip>
          )}
        </Box>
        {facts.description && (
          <Typography variant="body2" color="text.secondary" sx={{ overflowWrap: 'anywhere' }}>
            {facts.description}
          </Typography>
        )}
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap', fontSize: 12, color: 'text.secondary' }}>
          {facts.owner && <span>{facts.owner}</span>}
          {facts.source && (
            <Box component="span" data-testid="dataset-datasource" sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5 }}>
              <DatasourceClassIcon icon={facts.source.icon} />
              {facts.source.label}
            </Box>
          )}
          <span>{facts.isLocal ? 'Local' : 'Remote'}</span>
        </Box>
        {blockedReason && (
          <Typography variant="caption" color="text.secondary" data-testid="dataset-blocked">
            {blockedReason}
          </Typography>
        )}
      </Box>
      <CardMenu title={facts.title} page={facts.page} onUnlink={onUnlink} />
    </Card>
  );
}
