// The features this application is built from, and the slots of the frame
// each one fills. This is the one place that names the features: the frame
// (routes, home layout, header) reads its slots from here, and features never
// import the app.
//
//   features/plan          TaskBoard, GoalsPanel (board region of the home layout)
//   features/conversation  ChatPanel ({ visible, docked })
//   features/nudges        NudgePoller ({ children }) – layer inside the consent guard
//   features/tour          TourLayer ({ children }) – layer inside the nudge poller
//   features/day           DayView (the "/day" screen, linked from the header and tab bar)
//   features/account       ConsentScreen, ProfileScreen, WatchingIndicator,
//                          WindowNamesHelperPage, DeleteAccountLink,
//                          useConsent() (the consent query, running the mirror rule)
//   foundation/update-gate UpdateGate ({ children }) – outermost layer; it offers
//                          the ready update to the header through UpdateOfferProvider
//
// Every slot is optional to the frame: tests fill only the ones they need,
// and an empty slot renders nothing (or, for layers, just what it wraps).

import type { ComponentType, ReactNode } from "react";
import type { UseQueryResult } from "@tanstack/react-query";
import {
  ConsentScreen,
  DeleteAccountLink,
  ProfileScreen,
  WatchingIndicator,
  WindowNamesHelperPage,
  useConsent,
} from "../features/account";
import type { ConsentRecord } from "../features/account";
import { ChatPanel } from "../features/conversation";
import { DayView } from "../features/day";
import { NudgePoller } from "../features/nudges";
import { GoalsPanel, TaskBoard } from "../features/plan";
import { TourLayer } from "../features/tour";
import { UpdateGate } from "../foundation/update-gate";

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

/** The slots filled by the features of this build. */
export const slots: FrameSlots = {
  TaskBoard,
  GoalsPanel,
  ChatPanel,
  NudgePoller,
  TourLayer,
  DayView,
  ConsentScreen,
  ProfileScreen,
  WatchingIndicator,
  WindowNamesHelperPage,
  DeleteAccountLink,
  UpdateGate,
  useConsent,
};
