// The footer of a create-or-edit form: "Cancel" (asking first whether to discard) and the submit
// button, both worded for the thing the form makes.
import { useState } from 'react';
import { Box } from '@mui/material';
import { Button } from './Button';
import { ConfirmationDialog } from './Modal';

export function FormFooter({ noun, editMode, isSubmitting, onCancel }: { noun: string; editMode?: boolean; isSubmitting?: boolean; onCancel?: () => void }) {
  const [confirmCancel, setConfirmCancel] = useState(false);
  return (
    <>
      <Box sx={{ display: 'flex', gap: 1, justifyContent: 'flex-end' }}>
        {onCancel && (
          <Button variant="text" disabled={isSubmitting} onClick={() => setConfirmCancel(true)}>
            Cancel
          </Button>
        )}
        <Button type="submit" isLoading={isSubmitting} loadingText={editMode ? `Saving ${noun}` : `Creating ${noun}`}>
          {editMode ? `Save ${noun}` : `Create ${noun}`}
        </Button>
      </Box>
      <ConfirmationDialog
        open={confirmCancel}
        heading={editMode ? 'Cancel editing' : 'Cancel'}
        description={editMode ? `Are you sure you would like to cancel editing this ${noun}? Any changes will be lost.` : `Are you sure you would like to cancel and discard this ${noun}?`}
        cancelText="No, go back"
        confirmText="Yes, Discard"
        confirmProps={{ actionType: 'danger' }}
        onCancel={() => setConfirmCancel(false)}
        onConfirm={() => {
          setConfirmCancel(false);
          onCancel?.();
        }}
      />
    </>
  );
}
