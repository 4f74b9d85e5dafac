import { TabPlaceholder, type ProjectTabProps } from './tabProps';

export default function CollaboratorsTab({ projectId }: ProjectTabProps) {
  return <TabPlaceholder tab="collaborators" projectId={projectId} />;
}
