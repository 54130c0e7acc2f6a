import {
  BellRing,
  CircleCheck,
  Coffee,
  Compass,
  DoorOpen,
  ListTodo,
  MessageCircle,
  Shuffle,
  Split,
  Sun,
  Zap,
  type LucideIcon,
} from "lucide-react";

export interface NudgeKindLook {
  label: string;
  Icon: LucideIcon;
  fill: string;
  ink: string;
}

const KINDS: Record<string, NudgeKindLook> = {
  midday_check: { label: "Checking in", Icon: Sun, fill: "#cfe6f8", ink: "#1f5685" },
  next_task: { label: "What's next", Icon: ListTodo, fill: "#cfe6f8", ink: "#1f5685" },
  focus_encouragement: { label: "In flow", Icon: Zap, fill: "#efd9f3", ink: "#6f2f87" },
  distraction_alert: { label: "Drifted", Icon: Compass, fill: "#fbe2d0", ink: "#8a3d10" },
  scattered_focus: { label: "In and out", Icon: Shuffle, fill: "#fbe2d0", ink: "#8a3d10" },
  back_on_track: { label: "Back on it", Icon: CircleCheck, fill: "#c9ece0", ink: "#14604b" },
  side_task: { label: "Side task", Icon: Split, fill: "#d6d9fb", ink: "#3a3f96" },
  idle_reminder: { label: "Been away", Icon: Coffee, fill: "#f8ecbe", ink: "#6b4e00" },
  welcome_back: { label: "Welcome back", Icon: DoorOpen, fill: "#dcebcf", ink: "#3b5e1f" },
  reminder: { label: "Reminder", Icon: BellRing, fill: "#fad9db", ink: "#8f2f3d" },
};

const NEUTRAL_FILL = "rgba(0, 0, 0, 0.05)";
const NEUTRAL_INK = "#6b7280";

/** Label from an unknown kind: "some_kind" reads "Some kind". */
function derivedLabel(kind: string): string {
  const spaced = kind.replace(/_/g, " ");
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

export function nudgeKindLook(kind: string): NudgeKindLook {
  if (Object.hasOwn(KINDS, kind)) return KINDS[kind];
  return { label: derivedLabel(kind), Icon: MessageCircle, fill: NEUTRAL_FILL, ink: NEUTRAL_INK };
}

export function nudgeKindLabel(kind: string): string {
  return nudgeKindLook(kind).label;
}
