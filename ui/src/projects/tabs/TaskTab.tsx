import { Box } from '@mui/material';
import { Alert } from '../../components/Alert';
import { useFlagEnabled } from '../../telemetry/flags';
import { hasCollaborators } from '../projects';
import { ParametersSection } from '../task/ParametersSection';
import { SideInformation } from '../task/SideInformation';
import { TaskSection } from '../task/TaskSection';
import { configureDisabled } from '../task/taskParameters';
import { useModelsUsed, useProjectDetails, useTaskDefinitions } from '../useProject';
import type { ProjectTabProps } from './tabProps';

export default function TaskTab({ projectId }: ProjectTabProps) {
  const allowChangingTask = useFlagEnabled('allowChangingTaskForActiveProjects');
  const details = useProjectDetails(projectId);
  const definitions = useTaskDefinitions(projectId);
  const { modelsUsed } = useModelsUsed(projectId, definitions.taskDetails?.referencedModels);
  const task = definitions.taskDetails;

  if (!definitions.tasksLoading && definitions.taskDetailsError) {
    return (
      <Box data-testid="tab-body-task">
        <Alert variant="error">There was an error retrieving this project task.</Alert>
      </Box>
    );
  }
  return (
    <Box data-testid="tab-body-task" sx={{ display: 'flex', flexDirection: { xs: 'column', lg: 'row' }, gap: 4 }}>
      <Box sx={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 4 }}>
        <TaskSection projectId={projectId} task={task} isLoading={definitions.tasksLoading} canRunTasks={details.canRunTasks} />
        <ParametersSection
          projectId={projectId}
          latest={definitions.latestTaskDefinition}
          isLoading={definitions.tasksLoading}
          isOwner={details.isProjectOwner}
          configureDisabled={configureDisabled(hasCollaborators(details.projectUsers), allowChangingTask)}
          onSaved={() => void definitions.revalidateTaskDefinitions()}
        />
      </Box>
      {task && (
        <Box sx={{ width: { xs: '100%', lg: 320 }, flex: 'none' }}>
          <SideInformation task={task} models={modelsUsed} />
        </Box>
      )}
    </Box>
  );
}
