// The frame's slots: the places where features that are built on their own
// plug into the application frame. A feature fills a slot by exporting the
// named value from its index.ts; until it does, the slot renders nothing (or,
// for layers, just what it wraps).
//
//   ui/features/plan/index.ts           TaskBoard, GoalsPanel (board region of the home layout)
//   ui/features/conversation/index.ts   ChatPanel ({ visible, docked })
//   ui/features/nudges/index.ts         NudgePoller ({ children }) – layer inside the consent guard
//   ui/features/tour/index.ts           TourLayer ({ children }) – layer inside the nudge poller
//   ui/features/day/index.ts            DayView (the "/day" screen, linked from the home layout)
//   ui/account/index.ts                 ConsentScreen, ProfileScreen, WatchingIndicator,
//                                       WindowNamesHelperPage, DeleteAccountLink,
//                                       useConsent() (the consent query, running the mirror rule)
//   ui/foundation/update-gate/index.ts  UpdateGate ({ children }) – outermost layer; it offers
//                                       the ready update to the header through UpdateOfferProvider
//
// Features import foundation modules (api, auth, bridge, session, query,
// shell, ui, monitoring, update-offer, config) but never ui/foundation/frame,
// so no import cycle arises. The monitoring mirror (ui/foundation/monitoring)
// is the page's only one: the consent rule drives it, and sign-out and
// session expiry hand it false.

import type { ComponentType, ReactNode } from "react";
import type { UseQueryResult } from "@tanstack/react-query";

export interface ConsentRecord {
  monitoring_active: boolean;
  activity_consent: boolean;
  activity_consent_version: number | null;
  current_version: number;
  activity_consent_at: string | null;
  needs_decision: boolean;
}

export interface FrameSlots {
  TaskBoard?: ComponentType;
  GoalsPanel?: ComponentType;
  ChatPanel?: ComponentType<{ visible: boolean; docked: boolean }>;
  NudgePoller?: ComponentType<{ children: ReactNode }>;
  TourLayer?: ComponentType<{ children: ReactNode }>;
  DayView?: ComponentType;
  ConsentScreen?: ComponentType;
  ProfileScreen?: ComponentType;
  WatchingIndicator?: ComponentType;
  WindowNamesHelperPage?: ComponentType;
  DeleteAccountLink?: ComponentType;
  UpdateGate?: ComponentType<{ children: ReactNode }>;
  useConsent?: () => Pick<UseQueryResult<ConsentRecord>, "data" | "isLoading" | "isError">;
}

type Module = Record<string, unknown>;

const modules: Record<string, Module> = {
  ...import.meta.glob<Module>("../features/*/index.{ts,tsx}", { eager: true }),
  ...import.meta.glob<Module>("../account/index.{ts,tsx}", { eager: true }),
  ...import.meta.glob<Module>("./update-gate/index.{ts,tsx}", { eager: true }),
};

function moduleAt(folder: string): Module | undefined {
  return modules[`${folder}/index.ts`] ?? modules[`${folder}/index.tsx`];
}

function isComponent(value: unknown): boolean {
  // plain function components, or memo/forwardRef/lazy objects
  return (
    typeof value === "function" ||
    (typeof value === "object" && value !== null && "$$typeof" in value)
  );
}

function pick<K extends keyof FrameSlots>(
  folder: string,
  name: K,
  check: (value: unknown) => boolean = isComponent,
): FrameSlots[K] {
  const value = moduleAt(folder)?.[name];
  return check(value) ? (value as FrameSlots[K]) : undefined;
}

export function collectSlots(): FrameSlots {
  return {
    TaskBoard: pick("../features/plan", "TaskBoard"),
    GoalsPanel: pick("../features/plan", "GoalsPanel"),
    ChatPanel: pick("../features/conversation", "ChatPanel"),
    NudgePoller: pick("../features/nudges", "NudgePoller"),
    TourLayer: pick("../features/tour", "TourLayer"),
    DayView: pick("../features/day", "DayView"),
    ConsentScreen: pick("../account", "ConsentScreen"),
    ProfileScreen: pick("../account", "ProfileScreen"),
    WatchingIndicator: pick("../account", "WatchingIndicator"),
    WindowNamesHelperPage: pick("../account", "WindowNamesHelperPage"),
    DeleteAccountLink: pick("../account", "DeleteAccountLink"),
    UpdateGate: pick("./update-gate", "UpdateGate"),
    useConsent: pick("../account", "useConsent", (v) => typeof v === "function"),
  };
}

/** The slots filled by the features present in this build. */
export const slots: FrameSlots = collectSlots();
