import { TabPlaceholder, type ProjectTabProps } from './tabProps';

export default function ActivityTab({ projectId }: ProjectTabProps) {
  return <TabPlaceholder tab="activity" projectId={projectId} />;
}
