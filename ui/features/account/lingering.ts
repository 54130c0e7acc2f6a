import { useState } from "react";

/**
 * Keeps the last value on screen after it goes, so that it can animate out
 * with its content instead of an empty box; `gone` ends the stay.
 */
export function useLingering<T>(value: T | null): {
  shown: T | null;
  leaving: boolean;
  gone: () => void;
} {
  const [last, setLast] = useState<T | null>(value);
  if (value !== null && value !== last) setLast(value);
  return {
    shown: value ?? last,
    leaving: value === null && last !== null,
    gone: () => setLast(null),
  };
}
