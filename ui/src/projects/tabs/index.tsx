import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from 'react';
import type { ProjectTabId } from '../projects';
import type { ProjectTabProps } from './tabProps';

// One file per tab body, each loaded when its tab is first shown.
const TAB_BODIES: Record<Exclude<ProjectTabId, 'details'>, LazyExoticComponent<ComponentType<ProjectTabProps>>> = {
  'task': lazy(() => import('./TaskTab')),
  'task-runs': lazy(() => import('./TaskRunsTab')),
  'datasets': lazy(() => import('./DatasetsTab')),
  'collaborators': lazy(() => import('./CollaboratorsTab')),
  'history': lazy(() => import('./HistoryTab')),
  'settings': lazy(() => import('./SettingsTab')),
  'usage': lazy(() => import('./UsageTab')),
  'activity': lazy(() => import('./ActivityTab')),
};

export function ProjectTabBody({ tab, projectId }: { tab: Exclude<ProjectTabId, 'details'> } & ProjectTabProps) {
  const Body = TAB_BODIES[tab];
  return (
    <Suspense fallback={null}>
      <Body projectId={projectId} />
    </Suspense>
  );
}
