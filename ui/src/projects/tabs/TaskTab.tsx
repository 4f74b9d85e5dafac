import { TabPlaceholder, type ProjectTabProps } from './tabProps';

export default function TaskTab({ projectId }: ProjectTabProps) {
  return <TabPlaceholder tab="task" projectId={projectId} />;
}
