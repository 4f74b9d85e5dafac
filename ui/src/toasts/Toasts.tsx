// The toast provider and its stack (bottom right). See toastStore.ts for the list's rules.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Box, IconButton, Paper, Slide, Typography } from '@mui/material';
import { keyframes } from '@emotion/react';
import CloseIcon from '@mui/icons-material/Close';
import ErrorOutline from '@mui/icons-material/ErrorOutlined';
import WarningAmber from '@mui/icons-material/WarningAmber';
import InfoOutlined from '@mui/icons-material/InfoOutlined';
import CheckCircleOutline from '@mui/icons-material/CheckCircleOutlined';
import { CLICKED_DURATION, makeToast, visibleToasts, type Toast, type ToastProps } from './toastStore';
import { ClampedText } from '../components/Text';
import { Logo } from '../components/Logo';
import { dateParts } from '../util/dates';

type Content = ToastProps['content'];
type Extra = Omit<ToastProps, 'content' | 'type'>;

export interface ToastApi {
  toasts: readonly Toast[];
  addToast(props: ToastProps): string;
  addInfoToast(content: Content, extra?: Extra): string;
  addErrorToast(content: Content, extra?: Extra): string;
  addWarningToast(content: Content, extra?: Extra): string;
  addSuccessToast(content: Content, extra?: Extra): string;
  /** The product-type toast: shows the logo and never times out. */
  addProductToast(content: Content, extra?: Extra): string;
  deleteToast(id: string): void;
}

const ToastContext = createContext<ToastApi | null>(null);

export function useToasts(): ToastApi {
  const api = useContext(ToastContext);
  if (!api) throw new Error('useToasts outside ToastProvider');
  return api;
}

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const removalHandlers = useRef(new Map<string, () => void>());
  const addToast = useCallback((props: ToastProps) => {
    const toast = makeToast(props);
    if (props.onRemoved) removalHandlers.current.set(toast.id, props.onRemoved);
    setToasts((list) => [toast, ...list]);
    return toast.id;
  }, []);
  const deleteToast = useCallback((id: string) => {
    setToasts((list) => list.filter((t) => t.id !== id));
    const onRemoved = removalHandlers.current.get(id);
    removalHandlers.current.delete(id);
    onRemoved?.();
  }, []);
  const api = useMemo<ToastApi>(() => {
    const typed = (type: ToastProps['type']) => (content: Content, extra: Extra = {}) => addToast({ ...extra, content, type });
    return {
      toasts,
      addToast,
      addInfoToast: typed('info'),
      addErrorToast: typed('error'),
      addWarningToast: typed('warning'),
      addSuccessToast: typed('success'),
      addProductToast: typed('product'),
      deleteToast,
    };
  }, [toasts, addToast, deleteToast]);
  return (
    <ToastContext.Provider value={api}>
      {children}
      <ToastStack toasts={toasts} onClose={deleteToast} />
    </ToastContext.Provider>
  );
}

const ICONS = {
  error: <ErrorOutline color="error" />,
  warning: <WarningAmber color="warning" />,
  info: <InfoOutlined color="info" />,
  success: <CheckCircleOutline color="success" />,
  product: <Logo size="small" />,
};

const drain = keyframes`from { transform: scaleX(1); } to { transform: scaleX(0); }`;

function ToastStack({ toasts, onClose }: { toasts: readonly Toast[]; onClose: (id: string) => void }) {
  const { shown, slivers } = visibleToasts(toasts);
  return (
    <Box
      role="region"
      aria-label="Notifications"
      sx={{ position: 'fixed', right: 16, bottom: 16, zIndex: 1400, display: 'flex', flexDirection: 'column-reverse', gap: 1, width: 380 }}
    >
      {slivers > 0 && (
        <Box data-testid="toast-slivers" data-count={slivers} aria-hidden sx={{ display: 'flex', flexDirection: 'column', alignItems: 'center' }}>
          {Array.from({ length: slivers }, (_, i) => (
            <Box key={i} data-testid="toast-sliver" sx={{ height: 4, width: `${96 - i * 4}%`, bgcolor: 'grey.300', borderRadius: '0 0 4px 4px' }} />
          ))}
        </Box>
      )}
      {[...shown].reverse().map((toast) => (
        <ToastItem key={toast.id} toast={toast} onClose={() => onClose(toast.id)} />
      ))}
    </Box>
  );
}

function ToastItem({ toast, onClose }: { toast: Toast; onClose: () => void }) {
  const [duration, setDuration] = useState(toast.duration);
  const clicked = useRef(false);
  useEffect(() => {
    if (!duration) return;
    const timer = setTimeout(onClose, duration);
    return () => clearTimeout(timer);
  }, [duration, onClose]);
  const onClick = () => {
    if (clicked.current || !toast.duration) return;
    clicked.current = true;
    setDuration(CLICKED_DURATION);
  };
  const stamp = toast.timestamp ? dateParts(toast.timestamp) : undefined;
  return (
    <Slide direction="up" in appear>
      <Paper
        elevation={4}
        role={toast.type === 'error' ? 'alert' : 'status'}
        data-testid="toast"
        data-type={toast.type}
        onClick={onClick}
        sx={{ position: 'relative', overflow: 'hidden', p: 1.5, pr: 5, display: 'flex', gap: 1.5 }}
      >
        <Box sx={{ pt: 0.25 }}>{ICONS[toast.type]}</Box>
        <Box sx={{ minWidth: 0, flex: 1 }}>
          {stamp && (
            <Typography variant="caption" color="text.secondary" component="div">
              {stamp.formattedTime} • {stamp.dateNoun ?? `${stamp.dayOfWeek} ${stamp.formattedDate}`}
            </Typography>
          )}
          {toast.title && (
            <Typography variant="subtitle2" component="div">
              {toast.title}
            </Typography>
          )}
          {typeof toast.content === 'string' ? (
            <ClampedText text={toast.content} maxLines={toast.maxLines} showToggleButton={toast.showToggleButton} onToggle={onClick} />
          ) : (
            toast.content
          )}
        </Box>
        {toast.isClosable && (
          <IconButton
            aria-label="Close"
            size="small"
            onClick={(event) => {
              event.stopPropagation();
              onClose();
            }}
            sx={{ position: 'absolute', top: 6, right: 6 }}
          >
            <CloseIcon fontSize="small" />
          </IconButton>
        )}
        {duration > 0 && (
          <Box
            key={duration}
            aria-hidden
            sx={{
              position: 'absolute',
              left: 0,
              bottom: 0,
              height: 3,
              width: '100%',
              bgcolor: `${toast.type === 'product' ? 'primary' : toast.type}.main`,
              transformOrigin: 'left',
              animation: `${drain} ${duration}ms linear forwards`,
            }}
          />
        )}
      </Paper>
    </Slide>
  );
}
