// The Settings tab's words for archiving or restoring a project, by its status. Pure: no React.
export interface ArchiveTexts {
  verb: 'archive' | 'restore';
  heading: string;
  sentence: string;
  question: string;
  confirm: string;
  loading: string;
  actionType: 'danger' | 'primary';
}

export function archiveTexts(status: string | undefined): ArchiveTexts {
  const restoring = status === 'ARCHIVED';
  const verb = restoring ? 'restore' : 'archive';
  const Verb = restoring ? 'Restore' : 'Archive';
  const participle = restoring ? 'restoring' : 'archiving';
  const consequence = restoring
    ? 'allow you to connect a dataset and run a task on this project.'
    : 'unlink all datasets linked to it and delete all scheduled tasks. You can restore this project later.';
  return {
    verb,
    heading: `${Verb} project`,
    sentence: `${participle.charAt(0).toUpperCase()}${participle.slice(1)} this project will ${consequence}`,
    question: `Are you sure you want to ${verb} this project?`,
    confirm: `Yes, ${verb}`,
    loading: participle.charAt(0).toUpperCase() + participle.slice(1),
    actionType: restoring ? 'primary' : 'danger',
  };
}

export const ARCHIVE_BLOCKED = 'Cannot archive a project while a task is running';
