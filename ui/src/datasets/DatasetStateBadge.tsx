// The small state indicator beside a dataset's title, with its tooltip; and a class's icon.
import WarningAmber from '@mui/icons-material/WarningAmber';
import GridView from '@mui/icons-material/GridView';
import Apps from '@mui/icons-material/Apps';
import ImageOutlined from '@mui/icons-material/ImageOutlined';
import Psychology from '@mui/icons-material/Psychology';
import { Tag, type TagProps } from '../components/Labels';
import { datasetStateBadge, type BadgeLook, type DatasetState } from './listItems';
import type { DatasourceIcon } from './datasourceClasses';

const LOOKS: Record<BadgeLook, Partial<TagProps>> = {
  spinner: { variant: 'grey', isLoading: true },
  pinkDot: { variant: 'pink', bullet: 'circle' },
  greenDot: { variant: 'green', bullet: 'circle' },
  pinkWarning: { variant: 'pink', icon: <WarningAmber sx={{ fontSize: 14 }} aria-hidden /> },
  purplePulse: { variant: 'purple', bullet: 'circle', bulletAnimated: true },
};

export function DatasetStateBadge({ item, localState }: { item: Parameters<typeof datasetStateBadge>[0]; localState?: DatasetState }) {
  const badge = datasetStateBadge(item, localState);
  return (
    <span data-testid="dataset-state" data-state={badge.state} aria-label={`${badge.label}: ${badge.tooltip}`}>
      <Tag content={badge.label} tooltip={badge.tooltip} {...LOOKS[badge.look]} />
    </span>
  );
}

const ICONS: Record<DatasourceIcon, typeof GridView> = { grid4: GridView, image: ImageOutlined, grid9: Apps, brain: Psychology };

export function DatasourceClassIcon({ icon }: { icon?: DatasourceIcon }) {
  if (!icon) return null;
  const Icon = ICONS[icon];
  return <Icon sx={{ fontSize: 16 }} aria-hidden />;
}
