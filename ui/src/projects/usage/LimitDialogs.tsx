// The default limit dialog and the confirmation of removing every limit.
import { useState } from 'react';
import { Box, Dialog, DialogActions, DialogContent, DialogTitle, TextField, Typography } from '@mui/material';
import { Button } from '../../components/Button';
import { numberProblem } from '../../components/TextField';

export interface LimitDialogsProps {
  open: boolean;
  currentDefault: number | null | undefined;
  onClose: () => void;
  onApply: (limit: number) => Promise<boolean>;
  onRemoveAll: () => Promise<boolean>;
  removing: boolean;
  applying: boolean;
}

export function LimitDialogs({ open, currentDefault, onClose, onApply, onRemoveAll, removing, applying }: LimitDialogsProps) {
  const [confirming, setConfirming] = useState(false);
  const [text, setText] = useState<string | undefined>(undefined);
  const shown = text ?? (typeof currentDefault === 'number' ? String(currentDefault) : '');
  const problem = numberProblem(shown, 0);
  const close = () => {
    setText(undefined);
    onClose();
  };
  return (
    <>
      <Dialog open={open && !confirming} onClose={close} data-testid="limit-modal" aria-labelledby="limit-modal-heading">
        <DialogTitle id="limit-modal-heading">
          Adjust default model usage limit
          <Typography variant="body2" color="text.secondary" component="div">
            Adjusting the default limit will not affect custom limits
          </Typography>
        </DialogTitle>
        <DialogContent>
          <Typography component="label" htmlFor="default-limit-field" variant="body2" sx={{ display: 'block', mb: 0.5, fontWeight: 500 }}>
            Default model usage limit
          </Typography>
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
            <TextField
              id="default-limit-field"
              size="small"
              value={shown}
              onChange={(event) => setText(event.target.value)}
              error={problem !== ''}
              helperText={problem || undefined}
              slotProps={{ htmlInput: { inputMode: 'numeric' } }}
            />
            <Typography variant="body2" color="text.secondary">
              inferences / collaborator
            </Typography>
          </Box>
        </DialogContent>
        <DialogActions sx={{ px: 3, pb: 2, justifyContent: 'space-between' }}>
          <Button variant="outlined" actionType="danger" data-testid="remove-all-limits-btn" onClick={() => setConfirming(true)}>
            Remove all limits
          </Button>
          <Box sx={{ display: 'flex', gap: 1 }}>
            <Button variant="text" onClick={close}>
              Cancel
            </Button>
            <Button
              disabled={shown.trim() === '' || problem !== ''}
              isLoading={applying}
              onClick={() =>
                void onApply(Number(shown)).then(() => {
                  close();
                })
              }
            >
              Apply
            </Button>
          </Box>
        </DialogActions>
      </Dialog>
      <Dialog open={open && confirming} onClose={() => setConfirming(false)} data-testid="confirm-remove-all-limits-modal" aria-labelledby="remove-all-heading">
        <DialogTitle id="remove-all-heading">Remove all limits</DialogTitle>
        <DialogContent>
          <Typography>Removing all limits will give all collaborators unlimited access to models used in the project, including those with custom limits.</Typography>
          <Typography sx={{ mt: 1 }}>Are you sure you want to proceed?</Typography>
        </DialogContent>
        <DialogActions sx={{ px: 3, pb: 2 }}>
          <Button variant="text" onClick={() => setConfirming(false)}>
            Cancel
          </Button>
          <Button
            actionType="danger"
            data-testid="confirm-remove-all-limits-btn"
            isLoading={removing}
            loadingText="Removing"
            onClick={() =>
              void onRemoveAll().then(() => {
                setConfirming(false);
                close();
              })
            }
          >
            Yes, remove all limits
          </Button>
        </DialogActions>
      </Dialog>
    </>
  );
}
