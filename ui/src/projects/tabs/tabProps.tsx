import { Card } from '../../components/Labels';
import Typography from '@mui/material/Typography';
import { PROJECT_TABS, type ProjectTabId } from '../projects';

/** What every tab body of the project page gets; the rest comes from the project hooks. */
export interface ProjectTabProps {
  projectId: string;
}

/** A tab whose body is not there yet shows its title. */
export function TabPlaceholder({ tab }: { tab: ProjectTabId; projectId: string }) {
  return (
    <Card data-testid={`tab-body-${tab}`}>
      <Typography>{PROJECT_TABS[tab]}</Typography>
    </Card>
  );
}
