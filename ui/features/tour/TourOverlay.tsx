// The tour's cards and spotlight for one step, and the keys that move between steps.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Compass, X } from "lucide-react";
import type { ShellMode } from "../../foundation/shell";
import { placeCard } from "./geometry";
import type { Size } from "./geometry";
import { clampIndex, counterText, preferredSide, stepsFor } from "./steps";
import type { Step } from "./steps";
import { viewSize } from "./followTarget";
import { useFrame } from "./useFrame";

export function TourOverlay({
  shell,
  index: rawIndex,
  setIndex,
  finish,
}: {
  shell: ShellMode;
  index: number;
  setIndex: (index: number) => void;
  finish: () => void;
}) {
  const steps = stepsFor(shell);
  const index = clampIndex(rawIndex, steps.length);
  const step = steps[index];
  const last = index === steps.length - 1;
  const { frame, settled } = useFrame(step);
  const card = useRef<HTMLDivElement>(null);
  const mainButton = useRef<HTMLButtonElement>(null);
  const [view, setView] = useState<Size>(viewSize);
  const [position, setPosition] = useState<{ step: Step; left: number; top: number } | null>(null);

  const next = useCallback(
    () => (last ? finish() : setIndex(index + 1)),
    [last, finish, setIndex, index],
  );
  const back = useCallback(() => setIndex(Math.max(0, index - 1)), [setIndex, index]);

  useEffect(() => {
    const onResize = () => setView(viewSize());
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  // The page behind is inert while the tour shows; focus returns afterwards.
  useEffect(() => {
    const root = document.getElementById("root");
    const before = document.activeElement as HTMLElement | null;
    root?.setAttribute("inert", "");
    return () => {
      root?.removeAttribute("inert");
      before?.focus?.();
    };
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") finish();
      else if (event.key === "ArrowRight") next();
      else if (event.key === "ArrowLeft" && index >= 2) back();
      else return;
      event.preventDefault();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [finish, next, back, index]);

  useLayoutEffect(() => {
    if (!settled || !card.current) return;
    // The laid-out size: a card measured during its entrance is scaled down.
    const size = { width: card.current.offsetWidth, height: card.current.offsetHeight };
    const placed = placeCard(frame, size, view, preferredSide(step, shell));
    setPosition((p) =>
      p && p.step === step && p.left === placed.left && p.top === placed.top
        ? p
        : { step, left: placed.left, top: placed.top },
    );
  }, [settled, frame, step, shell, view]);

  const visible = position !== null && position.step === step;
  useEffect(() => {
    if (visible) mainButton.current?.focus();
  }, [visible, step]);

  const welcome = index === 0;
  // Without a frame the page's layout centres the card, so no measurement can push it aside.
  const centred = visible && frame === null;
  const titleId = "tour-title";
  const bodyId = "tour-body";
  return createPortal(
    <div className="tour-layer">
      {frame ? (
        <div
          className="tour-spotlight"
          style={{
            left: frame.left,
            top: frame.top,
            width: frame.right - frame.left,
            height: frame.bottom - frame.top,
            borderRadius: frame.radius,
          }}
        />
      ) : (
        <div className="tour-dim" />
      )}
      <div
        ref={card}
        className={`tour-card${welcome ? " tour-welcome" : ""}${visible ? " tour-visible" : ""}${
          centred ? " tour-centred" : ""
        }`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={bodyId}
        style={
          centred
            ? undefined
            : visible
              ? { left: position.left, top: position.top }
              : { left: 0, top: 0 }
        }
      >
        {welcome ? (
          <>
            <span className="tour-badge">
              <Compass size={22} aria-hidden="true" />
            </span>
            <h2 id={titleId}>{step.title}</h2>
            <p id={bodyId}>{step.body}</p>
            <div className="tour-welcome-buttons">
              <button type="button" className="tour-secondary" onClick={finish}>
                Skip
              </button>
              <button type="button" className="tour-primary" ref={mainButton} onClick={next}>
                Show me
              </button>
            </div>
          </>
        ) : (
          <>
            <div className="tour-top">
              <span className="tour-counter">{counterText(index, steps.length)}</span>
              <button
                type="button"
                className="tour-close"
                aria-label="Skip tour"
                title="Skip tour"
                onClick={finish}
              >
                <X size={16} aria-hidden="true" />
              </button>
            </div>
            <h2 id={titleId}>{step.title}</h2>
            <p id={bodyId}>{step.body}</p>
            <div className="tour-bottom">
              <span className="tour-dots" aria-hidden="true">
                {steps.slice(1).map((_step, i) => (
                  <span
                    key={i}
                    className={i + 1 === index ? "tour-dot tour-dot-current" : "tour-dot"}
                  />
                ))}
              </span>
              <span className="tour-buttons">
                {index >= 2 ? (
                  <button type="button" className="tour-secondary" onClick={back}>
                    Back
                  </button>
                ) : null}
                <button type="button" className="tour-primary" ref={mainButton} onClick={next}>
                  {last ? "Done" : "Next"}
                </button>
              </span>
            </div>
          </>
        )}
      </div>
    </div>,
    document.body,
  );
}
