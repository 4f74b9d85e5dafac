// Projects in Chromium with the bridge double, against the fixture hub: a new user without
// projects creates one with a Hugging Face model for its template; an invited user sees only
// Details and the join panel and can join only after ticking the agreement; the owner renames a
// project (the header follows while typing) and saves; a joined user leaves and lands on the
// start page.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { signInThroughListener, startRun } from './harness.mjs';

let run;
before(async () => {
  run = await startRun();
});
after(async () => {
  await run?.stop();
});

async function openProjects({ waitForRows = true } = {}) {
  const webSettings = { developmentBuild: true, huggingFaceUrl: `${run.fixture.origin}/huggingface` };
  const page = await run.openInterface({ http: 'forward', webSettings }, '/projects');
  await signInThroughListener(page, run.fixture);
  if (waitForRows) await page.getByTestId('project-row').first().waitFor();
  return page;
}

const tabNames = async (page) => (await page.getByRole('tablist', { name: 'Project sections' }).getByRole('tab').allInnerTexts()).map((t) => t.trim());
const changes = async () => (await run.fixture.control('GET', 'projects')).changes;

test('a new user creates a project with a Hugging Face model for its template', async () => {
  await run.fixture.control('POST', 'projects', { projects: [] });
  const page = await openProjects({ waitForRows: false });
  await page.getByRole('heading', { name: 'No projects yet' }).waitFor();
  await page.getByRole('button', { name: 'Create project' }).click();
  await page.getByRole('heading', { name: 'Create project' }).waitFor();
  await page.getByRole('button', { name: 'Create project' }).click();
  await page.getByText('Project name is required').waitFor();
  assert.ok(await page.getByText('Project description is required').isVisible());

  await page.getByRole('textbox', { name: 'Project name' }).fill('Language study');
  await page.getByRole('textbox', { name: 'Description' }).fill('Tuning a model');
  await page.getByRole('button', { name: '+ Add an analysis or training task' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('combobox', { name: 'Search task template' }).click();
  await page.getByRole('option', { name: /Fine-tune a language model/ }).click();
  await dialog.getByText('Specify model').waitFor();
  assert.ok(await dialog.getByRole('button', { name: 'Select task' }).isDisabled());
  await dialog.getByRole('combobox', { name: 'Base model' }).click();
  await page.getByRole('option', { name: 'e2e-org/llm-small' }).click();
  await dialog.getByRole('button', { name: 'Select task' }).click();
  await dialog.waitFor({ state: 'hidden' });
  await page.getByRole('button', { name: 'Create project' }).click();
  await page.getByText('New project created successfully.').waitFor();
  await page.getByTestId('project-heading').filter({ hasText: 'Language study' }).waitFor();

  const created = (await changes()).find((c) => c.method === 'POST' && c.path === '/hub/api/projects');
  assert.deepEqual(created?.body?.templateVariables, { model: { value: 'e2e-org/llm-small', mode: 'fixed' } });
  assert.equal(created?.body?.taskTemplateId, 'e2e-tpl-llm');
  const hf = await run.fixture.control('GET', 'huggingface');
  assert.equal(hf.refusedWithToken, 0);
  assert.ok(hf.queries.length > 0);
  for (const query of hf.queries) assert.match(query, /^library=transformers&pipeline_tag=text-generation&limit=10&sort=likes&direction=-1(&search=[^&]+)?&full=true&author=e2e-org$/);
  assert.deepEqual(run.errors, []);
  await run.fixture.control('POST', 'reset');
});

test('an invited user joins only after accepting the agreement, and then sees the member tabs', async () => {
  const page = await openProjects();
  const queries = (await run.fixture.control('GET', 'projects')).queries.map((q) => q.query);
  assert.ok(queries.includes('offset=0&limit=8&projectStatus=PUBLISHED'));
  await page.getByTestId('project-row').filter({ hasText: 'Invited study' }).click();
  const panel = page.getByTestId('join-panel');
  await panel.waitFor();
  assert.match(await panel.innerText(), /bob has invited you to collaborate on this project/);
  assert.deepEqual(await tabNames(page), ['Details']);
  assert.equal(await page.getByTestId('project-details-ellipsis').count(), 0);

  await panel.getByRole('button', { name: 'Join project' }).click();
  const dialog = page.getByRole('dialog');
  const accept = dialog.getByRole('button', { name: 'Accept and join project' });
  assert.ok(await accept.isDisabled());
  await dialog.getByRole('checkbox').check();
  assert.ok(await accept.isEnabled());
  await accept.click();
  await page.getByText('You have now joined the project.').waitFor();
  await page.getByRole('tab', { name: 'History' }).waitFor();
  assert.deepEqual(await tabNames(page), ['Details', 'Task runs', 'Datasets', 'History']);
  assert.ok((await changes()).some((c) => c.method === 'POST' && c.path === '/hub/api/projects/e2e-invited/join'));
  assert.deepEqual(run.errors, []);
});

test('the owner renames with the header following live; a joined user leaves and lands on the start page', async () => {
  const page = await openProjects();
  await page.getByTestId('project-row').filter({ hasText: 'Owned study' }).click();
  await page.getByTestId('project-heading').filter({ hasText: 'Owned study' }).waitFor();
  await page.getByTestId('project-details-ellipsis').click();
  await page.getByRole('menuitem', { name: 'Edit project' }).click();
  const name = page.getByRole('textbox', { name: 'Project name' });
  await name.fill('Renamed study');
  assert.equal((await page.getByTestId('project-heading').innerText()).trim(), 'Renamed study');
  await page.getByRole('button', { name: 'Save details' }).click();
  await page.getByText('Project details saved successfully.').waitFor();
  const patch = (await changes()).find((c) => c.method === 'PATCH' && c.path === '/hub/api/projects/e2e-owned');
  assert.equal(patch?.body?.name, 'Renamed study');
  await page.getByRole('tab', { name: 'Settings' }).waitFor();
  assert.equal((await page.getByTestId('project-heading').innerText()).trim(), 'Renamed study');

  await page.goBack();
  await page.getByTestId('project-row').filter({ hasText: 'Joined study' }).click();
  await page.getByTestId('project-heading').filter({ hasText: 'Joined study' }).waitFor();
  await page.getByTestId('project-details-ellipsis').click();
  await page.getByRole('menuitem', { name: 'Leave project' }).click();
  await page.getByRole('button', { name: 'Yes, leave project' }).click();
  await page.getByText('You have successfully left the project.').waitFor();
  await page.waitForURL((url) => url.pathname === '/');
  assert.deepEqual((await changes()).find((c) => c.path === '/hub/api/projects/e2e-joined/leave')?.body, { projectId: 'e2e-joined' });
  assert.deepEqual(run.errors, []);
});
