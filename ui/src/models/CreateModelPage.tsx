// `/models/create-model`: the model form; a created version opens its details page.
import { Box, Stack } from '@mui/material';
import { useNavigate } from 'react-router';
import { useApiContext } from '../api/ApiProvider';
import { useSession } from '../auth/AuthProvider';
import { Button } from '../components/Button';
import { PageHeading } from '../components/PageHeading';
import { useLogReport } from '../logReport/useLogReport';
import { useToasts } from '../toasts/Toasts';
import { useTitle } from '../util/useTitle';
import { modelCreatedText, useCreateModel, type ModelFormSubmission } from './createModel';
import { ModelForm } from './ModelForm';
import { modelDetailsHref } from './models';

export const CREATE_MODEL_FAILED = 'An unexpected error occurred while creating this model';

export function CreateModelPage() {
  useTitle('Create model - Corvanta');
  const { username } = useSession();
  const navigate = useNavigate();
  const { addSuccessToast } = useToasts();
  const { showErrorLogToast } = useLogReport();
  const { installationUuid } = useApiContext();
  const { createModel, isLoading } = useCreateModel();
  if (!username) return null;

  const submit = async (submission: ModelFormSubmission) => {
    try {
      const answer = await createModel(submission);
      addSuccessToast(modelCreatedText(submission.modelName, answer));
      void navigate(modelDetailsHref(username, submission.modelName, answer.version));
    } catch {
      // The failed step has shown its own toast and log line.
      showErrorLogToast({ errorMessage: CREATE_MODEL_FAILED, installationUuid });
    }
  };

  return (
    <Box sx={{ display: 'flex', gap: 3 }}>
      <Stack spacing={2} sx={{ flex: 1, minWidth: 0 }}>
        <PageHeading
          heading="Create model"
          actions={
            <Button variant="outlined" onClick={() => void navigate('/models')}>
              Back to models
            </Button>
          }
        />
        <ModelForm isSubmitting={isLoading} onSubmit={(submission) => void submit(submission)} onCancel={() => void navigate('/models')} />
      </Stack>
      <Box aria-hidden sx={{ width: (theme) => theme.spacing(60), display: { xs: 'none', xl: 'block' } }} />
    </Box>
  );
}
