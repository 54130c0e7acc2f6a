// The guided tour: the layer the frame mounts, and its status for other screens.
export { TourLayer, useReplayTour, useTourStatus } from "./TourLayer";
export { hasSeenTour } from "./seen";
