import { TabPlaceholder, type ProjectTabProps } from './tabProps';

export default function SettingsTab({ projectId }: ProjectTabProps) {
  return <TabPlaceholder tab="settings" projectId={projectId} />;
}
