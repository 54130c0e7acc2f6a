import { isApiError } from "../../foundation/api";
import {
  COACH_UNAVAILABLE_TEXT,
  MESSAGE_TOO_LONG_TEXT,
  NOT_SENT_TEXT,
  SERVER_UNREACHABLE_TEXT,
} from "./texts";

/** The server's limit on a typed message, in characters of the trimmed text. */
export const MAX_MESSAGE_CHARS = 4000;

/** Length as the server counts it: code points of the trimmed text. */
export function messageLength(text: string): number {
  return [...text.trim()].length;
}

/** Why a typed message did not go out; the draft stays with the user. */
export interface SendFailure {
  reason: string;
  /** The server was not reached at all (as opposed to answering with an error). */
  unreachable: boolean;
}

/**
 * What became of a typed message: sent, not taken (the engine was busy, so
 * the draft simply stays), or failed with a reason.
 */
export type TextOutcome =
  { sent: true } | { sent: false; failure: null } | { sent: false; failure: SendFailure };

export function sendFailureOf(error: unknown): SendFailure {
  if (!isApiError(error)) return { reason: SERVER_UNREACHABLE_TEXT, unreachable: true };
  switch (error.status) {
    case 413:
    case 422:
      return { reason: MESSAGE_TOO_LONG_TEXT, unreachable: false };
    case 503:
      return { reason: COACH_UNAVAILABLE_TEXT, unreachable: false };
    default:
      return { reason: NOT_SENT_TEXT, unreachable: false };
  }
}
