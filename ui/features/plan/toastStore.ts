// The board's one toast: what just happened (a deletion that can be undone, a change that
// failed). A newer toast replaces the one on screen.

import { useSyncExternalStore } from "react";

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  message: string;
  action?: ToastAction;
  /** Move the keyboard focus to the action: the control that had it has just gone. */
  takesFocus?: boolean;
}

let current: Toast | null = null;
let serial = 0;
const listeners = new Set<() => void>();

function emit() {
  for (const listener of [...listeners]) listener();
}

export function showToast(message: string, action?: ToastAction, takesFocus = false): void {
  serial += 1;
  current = { id: serial, message, action, takesFocus };
  emit();
}

/** Takes the toast away, unless a newer one has replaced it meanwhile. */
export function dismissToast(id: number): void {
  if (current?.id !== id) return;
  current = null;
  emit();
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const read = () => current;

export function useToast(): Toast | null {
  return useSyncExternalStore(subscribe, read, read);
}
