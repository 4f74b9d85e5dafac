// The task the project runs: name, version, description, the run button and its definition as
// read-only YAML.
import { useMemo, useState } from 'react';
import { Box, Link as MuiLink, Skeleton, Typography } from '@mui/material';
import NorthEast from '@mui/icons-material/NorthEast';
import { dump } from 'js-yaml';
import { useNavigate } from 'react-router';
import { Button } from '../../components/Button';
import { CodeEditor } from '../../components/CodeEditor';
import { Tag } from '../../components/Labels';
import { Markdown } from '../../components/Markdown';
import { useConfig } from '../../config/ConfigProvider';
import { openUrl } from '../../plugins/opener';
import { absoluteOnHub } from '../shared/modelCards';
import type { TaskDetails } from '../useProject';

const COLLAPSED_HEIGHT_PX = 360;

function External({ href, testId, children }: { href: string; testId: string; children: React.ReactNode }) {
  return (
    <MuiLink
      href={href}
      data-testid={testId}
      onClick={(event) => {
        event.preventDefault();
        void openUrl(href).catch(() => undefined);
      }}
      sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5 }}
    >
      {children}
      <NorthEast sx={{ fontSize: 16 }} aria-hidden />
    </MuiLink>
  );
}

export function definitionYaml(definition: unknown): string {
  if (definition === undefined || definition === null) return '';
  try {
    return dump(definition, { lineWidth: -1, noRefs: true });
  } catch {
    return JSON.stringify(definition, null, 2);
  }
}

export function TaskSection({ projectId, task, isLoading, canRunTasks }: { projectId: string; task: TaskDetails | undefined; isLoading: boolean; canRunTasks: boolean }) {
  const { hubUrl } = useConfig();
  const navigate = useNavigate();
  const [expanded, setExpanded] = useState(false);
  const yaml = useMemo(() => definitionYaml(task?.definition), [task?.definition]);

  if (isLoading && !task) {
    return (
      <Box data-testid="task-section-loading" sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
        <Skeleton width="40%" />
        <Skeleton />
        <Skeleton width="70%" />
        <CodeEditor value="" readOnly isLoading height={COLLAPSED_HEIGHT_PX} label="Task definition" />
      </Box>
    );
  }
  if (!task) return <Typography color="text.secondary">No task has been added to this project.</Typography>;

  const link = task.link ? absoluteOnHub(task.link, hubUrl) : undefined;
  return (
    <Box component="section" aria-labelledby="task-name" sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
      <Box sx={{ display: 'flex', alignItems: 'flex-start', gap: 2 }}>
        <Box sx={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 1 }}>
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap' }}>
            <Typography id="task-name" component="h3" variant="h5">
              {link ? (
                <External href={link} testId="project-task-template-link">
                  {task.name}
                </External>
              ) : (
                task.name
              )}
            </Typography>
            {task.version !== undefined && task.version !== '' && <Tag content={`v${task.version}`} variant="white" />}
          </Box>
          {task.description && <Markdown text={task.description} />}
        </Box>
        {canRunTasks && (
          <Button onClick={() => void navigate(`/projects/${encodeURIComponent(projectId)}?selectedTab=task-runs&startDraft=true`)}>New task run</Button>
        )}
      </Box>
      <Box>
        <Typography component="h4" variant="subtitle1" sx={{ fontWeight: 600 }}>
          Task logic
        </Typography>
        <Typography variant="body2" color="text.secondary">
          The steps and logic used to process data
        </Typography>
      </Box>
      <Box data-testid="task-logic" sx={{ bgcolor: '#1d2230', borderRadius: 1, p: 1.5, display: 'flex', flexDirection: 'column', gap: 1 }}>
        <Box sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
          <Tag content="Read only" variant="white" />
          {link && (
            <External href={link} testId="view-task-template-link">
              View task template
            </External>
          )}
        </Box>
        <CodeEditor value={yaml} language="yaml" readOnly dark label="Task definition" {...(expanded ? { autoHeight: true } : { height: COLLAPSED_HEIGHT_PX })} />
        <Box>
          <Button variant="text" size="sm" onClick={() => setExpanded((e) => !e)} aria-expanded={expanded} sx={{ color: 'grey.100' }}>
            {expanded ? 'Collapse code' : 'Expand code'}
          </Button>
        </Box>
      </Box>
    </Box>
  );
}
