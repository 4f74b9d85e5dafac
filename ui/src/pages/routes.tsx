// The interface's routes. Pages load on demand (one chunk per part), which also lets the
// sidebar's logo show a route change in progress.
import type { RouteObject } from 'react-router';
import { StartPage } from '../startup/StartPage';

const projects = async () => ({ Component: (await import('../projects/ProjectsPage')).ProjectsPage });

export const pageRoutes: RouteObject[] = [
  { index: true, Component: StartPage },
  { path: 'projects', lazy: projects },
  { path: 'projects/archived', lazy: projects },
  { path: 'projects/demo', lazy: projects },
  { path: 'projects/create-project', lazy: async () => ({ Component: (await import('../projects/CreateProjectPage')).CreateProjectPage }) },
  { path: 'projects/:projectID', lazy: async () => ({ Component: (await import('../projects/ProjectPage')).ProjectPage }) },
  { path: 'datasets', lazy: async () => ({ Component: (await import('../datasets/DatasetsPages')).DatasetsPage }) },
  { path: 'datasets/archived', lazy: async () => ({ Component: (await import('../datasets/DatasetsPages')).ArchivedDatasetsPage }) },
  { path: 'datasets/connect-new-dataset', lazy: async () => ({ Component: (await import('../datasets/wizard/ConnectDatasetPage')).ConnectDatasetPage }) },
  { path: ':uname/datasets/:datasetName', lazy: async () => ({ Component: (await import('../datasets/DatasetPage')).DatasetPage }) },
  { path: ':uname/datasets/:datasetName/connected-dataset', lazy: async () => ({ Component: (await import('../datasets/ConnectedDatasetPage')).ConnectedDatasetPage }) },
  { path: 'tasks', lazy: async () => ({ Component: (await import('../templates/TasksPage')).TasksPage }) },
  { path: 'tasks/create-task', lazy: async () => ({ Component: (await import('../templates/TemplatePages')).CreateTaskPage }) },
  { path: 'tasks/:taskTemplateId', lazy: async () => ({ Component: (await import('../templates/TemplatePages')).TaskTemplatePage }) },
  { path: 'models', lazy: async () => ({ Component: (await import('../models/ModelsPage')).ModelsPage }) },
  { path: 'models/create-model', lazy: async () => ({ Component: (await import('../models/CreateModelPage')).CreateModelPage }) },
  { path: 'models/model-details', lazy: async () => ({ Component: (await import('../models/details/ModelDetailsPage')).ModelDetailsPage }) },
  { path: 'settings', lazy: async () => ({ Component: (await import('../settings/SettingsPage')).SettingsPage }) },
  { path: 'ehr', lazy: async () => ({ Component: (await import('../ehr/page/EhrPage')).EhrPage }) },
  { path: 'third-party-licences', lazy: async () => ({ Component: (await import('../settings/LicencesPage')).LicencesPage }) },
  // End-to-end runs only: the EHR connection's operations (the page leads elsewhere to the start).
  { path: 'e2e/ehr', lazy: async () => ({ Component: (await import('../ehr/EhrTestPage')).EhrTestPage }) },
  // End-to-end runs only: the local pod's operations (the page leads elsewhere to the start).
  { path: 'e2e/local-pod', lazy: async () => ({ Component: (await import('../pods/PodTestPage')).PodTestPage }) },
];
