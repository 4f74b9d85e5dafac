// The one toast list of the interface: newest first; the first three are shown, the hidden ones
// are hinted by up to five slivers under them.
import type { ReactNode } from 'react';

export type ToastType = 'error' | 'warning' | 'info' | 'success' | 'product';

export interface Toast {
  id: string;
  type: ToastType;
  title?: ReactNode;
  content: ReactNode;
  /** Milliseconds; 0 stays until closed. */
  duration: number;
  timestamp?: Date;
  isClosable: boolean;
  maxLines: number;
  showToggleButton: boolean;
}

export interface ToastProps {
  type?: ToastType;
  title?: ReactNode;
  content: ReactNode;
  duration?: number;
  /** Stays until closed. */
  noDuration?: boolean;
  /** Stamps the toast with the current time. */
  showTimestamp?: boolean;
  isClosable?: boolean;
  maxLines?: number;
  showToggleButton?: boolean;
  /** Called once when the toast leaves the list (closed or timed out). */
  onRemoved?: () => void;
}

export const DEFAULT_DURATION = 10_000;
export const CLICKED_DURATION = 30_000;
export const VISIBLE_TOASTS = 3;
export const MAX_SLIVERS = 5;

export function makeToast(props: ToastProps, now: () => Date = () => new Date()): Toast {
  const type = props.type ?? 'info';
  const duration = type === 'product' || props.noDuration ? 0 : (props.duration ?? DEFAULT_DURATION);
  return {
    id: crypto.randomUUID(),
    type,
    title: props.title,
    content: props.content,
    duration,
    ...(props.showTimestamp ? { timestamp: now() } : {}),
    isClosable: props.isClosable ?? true,
    maxLines: props.maxLines ?? 4,
    showToggleButton: props.showToggleButton ?? true,
  };
}

/** What the stack draws: the shown toasts and the number of slivers for the hidden ones. */
export function visibleToasts(list: readonly Toast[]): { shown: Toast[]; slivers: number } {
  return { shown: list.slice(0, VISIBLE_TOASTS), slivers: Math.min(MAX_SLIVERS, Math.max(0, list.length - VISIBLE_TOASTS)) };
}
