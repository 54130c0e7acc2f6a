// "Your day": where the time went, and the quiet hours the profile sets.
import "./day.css";
export { DayView } from "./DayView";
export { QuietHoursSetting } from "./QuietHoursSetting";
