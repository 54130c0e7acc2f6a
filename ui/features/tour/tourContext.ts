// What the tour tells other screens: whether it shows or is about to start, and how to replay it.

import { createContext, useContext } from "react";

interface TourContextValue {
  active: boolean;
  aboutToStart: boolean;
  start(): void;
}

export const TourContext = createContext<TourContextValue>({
  active: false,
  aboutToStart: false,
  start: () => {},
});

/** Whether the tour shows, or is about to start by itself on "/". */
export function useTourStatus(): { active: boolean; aboutToStart: boolean } {
  const { active, aboutToStart } = useContext(TourContext);
  return { active, aboutToStart };
}

/** Starts the tour again from the welcome card (going to "/" first). */
export function useReplayTour(): () => void {
  return useContext(TourContext).start;
}
