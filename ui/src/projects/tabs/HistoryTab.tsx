import { TabPlaceholder, type ProjectTabProps } from './tabProps';

export default function HistoryTab({ projectId }: ProjectTabProps) {
  return <TabPlaceholder tab="history" projectId={projectId} />;
}
