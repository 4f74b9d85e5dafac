import { TabPlaceholder, type ProjectTabProps } from './tabProps';

export default function DatasetsTab({ projectId }: ProjectTabProps) {
  return <TabPlaceholder tab="datasets" projectId={projectId} />;
}
