// "Your day": where the time went, and the quiet hours the profile sets.
import { lazy } from "react";
import "./day.css";

// Loaded when "/day" is first shown.
export const DayView = lazy(() => import("./DayView").then((m) => ({ default: m.DayView })));
export { QuietHoursSetting } from "./QuietHoursSetting";
