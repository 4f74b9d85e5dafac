// Modals and the confirmation dialog.
import type { ReactNode } from 'react';
import { Box, Dialog, DialogActions, DialogContent, DialogTitle, IconButton, Typography } from '@mui/material';
import CloseIcon from '@mui/icons-material/Close';
import { Button, type ButtonProps } from './Button';

const WIDTH = { sm: 400, md: 600, lg: 900 } as const;

export interface ModalProps {
  open: boolean;
  heading?: ReactNode;
  subHeading?: ReactNode;
  onClose?: () => void;
  children?: ReactNode;
  summary?: ReactNode;
  footer?: ReactNode;
  size?: keyof typeof WIDTH;
  width?: number | string;
  showCloseIcon?: boolean;
}

export function Modal({ open, heading, subHeading, onClose, children, summary, footer, size = 'md', width, showCloseIcon = true }: ModalProps) {
  return (
    <Dialog
      open={open}
      onClose={onClose ? () => onClose() : undefined}
      aria-labelledby="modal-heading"
      slotProps={{ paper: { sx: { width: width ?? WIDTH[size], maxWidth: '95vw' } } }}
    >
      {(heading || (onClose && showCloseIcon)) && (
        <DialogTitle id="modal-heading" sx={{ pr: 6 }}>
          {heading}
          {subHeading && (
            <Typography variant="body2" color="text.secondary" component="div">
              {subHeading}
            </Typography>
          )}
          {onClose && showCloseIcon && (
            <IconButton aria-label="Close" onClick={onClose} sx={{ position: 'absolute', right: 8, top: 8 }}>
              <CloseIcon />
            </IconButton>
          )}
        </DialogTitle>
      )}
      <DialogContent>{children}</DialogContent>
      {summary && <Box sx={{ px: 3, pb: 1 }}>{summary}</Box>}
      {footer && <DialogActions sx={{ px: 3, pb: 2 }}>{footer}</DialogActions>}
    </Dialog>
  );
}

export interface ConfirmationDialogProps {
  open: boolean;
  heading?: ReactNode;
  description?: ReactNode;
  cancelText?: ReactNode;
  confirmText?: ReactNode;
  cancelProps?: ButtonProps;
  confirmProps?: ButtonProps;
  onCancel: () => void;
  onConfirm: () => void;
  showCloseIcon?: boolean;
}

export function ConfirmationDialog({
  open,
  heading = 'Confirm',
  description = 'Are you sure?',
  cancelText = 'Cancel',
  confirmText = 'Confirm',
  cancelProps,
  confirmProps,
  onCancel,
  onConfirm,
  showCloseIcon = true,
}: ConfirmationDialogProps) {
  return (
    <Modal
      open={open}
      heading={heading}
      onClose={onCancel}
      showCloseIcon={showCloseIcon}
      size="sm"
      footer={
        <>
          <Button variant="text" {...cancelProps} onClick={onCancel}>
            {cancelText}
          </Button>
          <Button {...confirmProps} onClick={onConfirm}>
            {confirmText}
          </Button>
        </>
      }
    >
      <Typography>{description}</Typography>
    </Modal>
  );
}
