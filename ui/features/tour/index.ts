// The guided tour: the layer the frame mounts, and its status for other screens.
export { TourLayer } from "./TourLayer";
export { useReplayTour, useTourStatus } from "./tourContext";
export { hasSeenTour } from "./seen";
