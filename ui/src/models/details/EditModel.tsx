// Editing a model version with the model form: a changed code or name, or a new weights file,
// makes a new version (unchanged weights are reused by their storage key); anything else saves
// this version's description and visibility.
import { useRef } from 'react';
import { useNavigate } from 'react-router';
import { useApiSend } from '../../api/hooks';
import { useToasts } from '../../toasts/Toasts';
import { modelCreatedText, useCreateModel, type ModelFormSubmission } from '../createModel';
import { ModelForm } from '../ModelForm';
import { modelDetailsHref } from '../models';
import { editChoice, type ModelVersionDetails, type Visibility } from './modelDetails';
import { useWeightsDownload, type ModelRef } from './ModelTab';

export interface EditModelProps {
  model: ModelRef;
  details: ModelVersionDetails;
  /** The version's code as read. */
  code: string;
  visibility: Visibility;
  onClose: () => void;
  refetchDetails: () => unknown;
  refetchVersions: () => unknown;
}

export function EditModel({ model, details, code, visibility, onClose, refetchDetails, refetchVersions }: EditModelProps) {
  const navigate = useNavigate();
  const { addSuccessToast } = useToasts();
  const creator = useCreateModel();
  const weights = useWeightsDownload(model, details.weightsDownloadUrl);
  const failed = useRef(false);
  const saveDetails = useApiSend<unknown>({
    url: '/api/models',
    method: 'PUT',
    successToastProps: { content: 'The model details have been saved successfully.' },
    errorToastProps: { content: 'There was an error while trying to change the access level for this model.' },
    appendErrorMessageInToast: false,
    onFailure: () => void (failed.current = true),
  });

  const submit = async (submission: ModelFormSubmission) => {
    if (editChoice({ modelName: model.name, code }, submission, !!submission.modelWeightsFile) === 'new-version') {
      try {
        const created = await creator.createModel(submission, details.weightStorageKey);
        onClose();
        addSuccessToast(modelCreatedText(submission.modelName, created));
        await refetchVersions();
        void navigate(modelDetailsHref(model.owner, submission.modelName, created.version));
      } catch {
        // The failed step has shown its toast; the form stays with what was typed.
      }
      return;
    }
    failed.current = false;
    await saveDetails.sendRequestBody({
      modelName: model.name,
      modelVersion: model.version,
      modelDescription: submission.modelDescription,
      privateModel: submission.privateModel,
      modelCodeHidden: submission.modelCodeHidden,
    });
    // A refused save keeps the form open with the edits.
    if (failed.current) return;
    onClose();
    await refetchDetails();
  };

  return (
    <ModelForm
      editMode
      initialData={{
        modelName: model.name,
        modelDescription: details.modelDescription ?? '',
        privateModel: visibility.privateModel,
        modelCodeHidden: visibility.codeHidden,
        code,
        weightsDownloadUrl: details.weightsDownloadUrl,
        weightStorageKey: details.weightStorageKey,
      }}
      isSubmitting={creator.isLoading || saveDetails.isLoading}
      onSubmit={(submission) => void submit(submission)}
      onCancel={onClose}
      onDownloadWeight={details.weightsDownloadUrl ? () => void weights.download() : undefined}
    />
  );
}
