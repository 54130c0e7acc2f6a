// The guided tour as the account screens need it. The tour feature provides
// `useTourStatus` (and `useReplayTour`) from its index when it is in the
// build; without it no tour ever runs and nothing offers a replay.

type TourStatus = { active: boolean; aboutToStart: boolean };
type TourModule = {
  useTourStatus?: () => TourStatus;
  useReplayTour?: () => () => void;
};

const modules = import.meta.glob<TourModule>("../features/tour/index.{ts,tsx}", { eager: true });
const tour = Object.values(modules)[0];

function noTour(): TourStatus {
  return { active: false, aboutToStart: false };
}

export const useTourStatus: () => TourStatus =
  typeof tour?.useTourStatus === "function" ? tour.useTourStatus : noTour;

/** A function that replays the tour, or null when the build has no tour. */
export const useReplayTour: () => (() => void) | null =
  typeof tour?.useReplayTour === "function" ? tour.useReplayTour : () => null;
