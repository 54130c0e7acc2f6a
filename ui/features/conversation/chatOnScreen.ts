// Whether the conversation is on screen, for features that show something
// elsewhere when it is not.

type Listener = () => void;

let onScreen = false;
const listeners = new Set<Listener>();

export function isChatOnScreen(): boolean {
  return onScreen;
}

export function setChatOnScreen(next: boolean): void {
  if (next === onScreen) return;
  onScreen = next;
  for (const listener of [...listeners]) listener();
}

export function subscribeChatOnScreen(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
