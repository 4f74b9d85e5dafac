import { TabPlaceholder, type ProjectTabProps } from './tabProps';

export default function UsageTab({ projectId }: ProjectTabProps) {
  return <TabPlaceholder tab="usage" projectId={projectId} />;
}
