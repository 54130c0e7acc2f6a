// Where the spotlight frame and the card go.

import type { Side } from "./steps";

export const FRAME_PAD = 8;
export const FRAME_EDGE = 2;
export const MULTI_RADIUS = 12;
export const CARD_GAP = 12;
export const CARD_EDGE = 16;

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Frame extends Box {
  radius: number;
}

export interface Size {
  width: number;
  height: number;
}

/**
 * The frame around the target's elements: their bounding box grown by 8 px
 * and kept 2 px inside the window. `radiusOfOne` is the single element's own
 * top-left corner radius.
 */
export function frameAround(boxes: readonly Box[], radiusOfOne: number, view: Size): Frame | null {
  const shown = boxes.filter((b) => b.right - b.left > 0 && b.bottom - b.top > 0);
  if (shown.length === 0) return null;
  const box = {
    left: Math.min(...shown.map((b) => b.left)),
    top: Math.min(...shown.map((b) => b.top)),
    right: Math.max(...shown.map((b) => b.right)),
    bottom: Math.max(...shown.map((b) => b.bottom)),
  };
  const width = box.right - box.left;
  const height = box.bottom - box.top;
  const radius =
    shown.length === 1
      ? Math.min(Math.max(0, radiusOfOne), width / 2, height / 2) + FRAME_PAD
      : MULTI_RADIUS;
  return {
    left: Math.max(FRAME_EDGE, box.left - FRAME_PAD),
    top: Math.max(FRAME_EDGE, box.top - FRAME_PAD),
    right: Math.min(view.width - FRAME_EDGE, box.right + FRAME_PAD),
    bottom: Math.min(view.height - FRAME_EDGE, box.bottom + FRAME_PAD),
    radius,
  };
}

const OPPOSITE: Record<Side, Side> = { top: "bottom", bottom: "top", left: "right", right: "left" };
const FALLBACK_ORDER: readonly Side[] = ["bottom", "top", "right", "left"];

export function sideOrder(preferred: Side): Side[] {
  const order: Side[] = [preferred, OPPOSITE[preferred]];
  for (const side of FALLBACK_ORDER) if (!order.includes(side)) order.push(side);
  return order;
}

export function roomPerSide(frame: Box, card: Size, view: Size): Record<Side, number> {
  const margin = CARD_GAP + CARD_EDGE;
  return {
    top: frame.top - margin - card.height,
    bottom: view.height - frame.bottom - margin - card.height,
    left: frame.left - margin - card.width,
    right: view.width - frame.right - margin - card.width,
  };
}

export function chooseSide(frame: Box, card: Size, view: Size, preferred: Side): Side {
  const room = roomPerSide(frame, card, view);
  const order = sideOrder(preferred);
  const fits = order.find((side) => room[side] >= 0);
  if (fits) return fits;
  let best = order[0];
  for (const side of order) if (room[side] > room[best]) best = side;
  return best;
}

function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(value, Math.max(low, high)));
}

/** The card's top-left corner. */
export function placeCard(
  frame: Box | null,
  card: Size,
  view: Size,
  preferred: Side,
): { left: number; top: number; side: Side | null } {
  if (!frame) {
    return {
      left: (view.width - card.width) / 2,
      top: (view.height - card.height) / 2,
      side: null,
    };
  }
  const side = chooseSide(frame, card, view, preferred);
  const centreX = (frame.left + frame.right) / 2 - card.width / 2;
  const centreY = (frame.top + frame.bottom) / 2 - card.height / 2;
  let left: number;
  let top: number;
  switch (side) {
    case "top":
      left = centreX;
      top = frame.top - CARD_GAP - card.height;
      break;
    case "bottom":
      left = centreX;
      top = frame.bottom + CARD_GAP;
      break;
    case "left":
      left = frame.left - CARD_GAP - card.width;
      top = centreY;
      break;
    case "right":
      left = frame.right + CARD_GAP;
      top = centreY;
      break;
  }
  return {
    left: clamp(left, CARD_EDGE, view.width - CARD_EDGE - card.width),
    top: clamp(top, CARD_EDGE, view.height - CARD_EDGE - card.height),
    side,
  };
}
