import { describe, expect, it } from 'vitest';
import { act, cleanup, render, screen, within } from '@testing-library/react';
import { TestProviders } from '../../testing/render';
import { FeatureFlagsProvider, FeatureFlagUserContext, type Flags } from '../../telemetry/flags';
import { TaskSummary, type TaskSummaryProps } from './TaskSummary';

const user = { username: 'ada', email: 'ada@corvanta.test', sub: 'auth0|user-1', userAgent: 'test' };

async function show(props: TaskSummaryProps, flags: Flags = {}) {
  render(
    <TestProviders>
      <FeatureFlagsProvider client={{ identify: async () => flags }}>
        <FeatureFlagUserContext user={user}>
          <TaskSummary {...props} />
        </FeatureFlagUserContext>
      </FeatureFlagsProvider>
    </TestProviders>,
  );
  await act(async () => undefined);
}

const definition = (sources?: string[]) => ({ task: { data_structure: sources ? { compatible_datasources: sources } : {} } });

describe('TaskSummary', () => {
  it('links the name to the Task tab with the flag, else to the hub page', async () => {
    await show({ name: 'Retina scan', version: 3, projectId: 'p1', link: '/olga/tasks/retina' }, { enableProjectTasks: true });
    expect(screen.getByTestId('view-task-link').getAttribute('href')).toBe('/projects/p1?selectedTab=task');
    expect(screen.getByText('v3')).toBeTruthy();
  });

  it('names the task’s data sources, or every offered one in grey', async () => {
    await show({ name: 'T', link: '/olga/tasks/t', task: definition(['CSVSource', 'FancySource']) });
    const sources = () => within(screen.getByTestId('task-summary-datasources')).getAllByTestId('tag');
    expect(sources().map((tag) => [tag.textContent, tag.dataset.variant])).toEqual([
      ['CSV', 'white'],
      ['FancySource', 'white'],
    ]);
    expect(screen.getByTestId('view-task-link').getAttribute('href')).toMatch(/^https:\/\/.*\/olga\/tasks\/t$/);
    cleanup();
    await show({ name: 'T', task: definition() }, { showNiftiDatasourceOption: true });
    expect(new Set(sources().map((tag) => tag.dataset.variant))).toEqual(new Set(['grey']));
    const offered = sources().map((tag) => tag.textContent);
    expect(offered).toContain('NIfTI');
    expect(offered).toContain('CSV');
    expect(offered).not.toContain('SQL (OMOP)');
  });

  it('shows platform and external models with their links and access, and shimmers while loading', async () => {
    await show({
      name: 'T',
      projectId: 'p1',
      role: 'owner',
      username: 'ada',
      task: definition(['CSVSource']),
      sampleDatasetUrl: 'https://store.test/sample.zip',
      models: [
        { name: 'mine', version: 1, ownerName: 'ada', status: 'requested', isPrivate: true },
        { name: 'theirs', version: 2, ownerName: 'olga', status: 'requested', isPrivate: true },
        { name: 'open', version: 4, ownerName: 'olga', status: 'active', isPrivate: false },
      ],
      externalModels: [{ modelId: 'org/vit', modelType: 'HuggingFace' }],
    });
    const cards = screen.getAllByTestId('task-model-card');
    expect(cards.map((card) => card.textContent)).toEqual([
      'org/vit',
      'minev1Privateada',
      'theirsv2PrivateolgaPending approval',
      'openv4Publicolga',
    ]);
    // A button is a card with a link; someone else's private pending model has none.
    expect(cards.map((card) => card.tagName)).toEqual(['BUTTON', 'BUTTON', 'DIV', 'BUTTON']);
    expect(screen.getByText('Download sample dataset')).toBeTruthy();
  });

  it('shows two model card shimmers and no requirements while loading', async () => {
    await show({ isLoading: true, task: definition(['CSVSource']) });
    expect(screen.getAllByTestId('model-card-loading')).toHaveLength(2);
    expect(screen.queryByText('Dataset requirements')).toBeNull();
  });
});
