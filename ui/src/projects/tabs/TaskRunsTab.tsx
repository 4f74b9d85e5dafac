import { TabPlaceholder, type ProjectTabProps } from './tabProps';

export default function TaskRunsTab({ projectId }: ProjectTabProps) {
  return <TabPlaceholder tab="task-runs" projectId={projectId} />;
}
