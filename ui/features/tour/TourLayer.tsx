// The guided tour: a layer around the signed-in area that shows the cards,
// the spotlight, and starts once per user on "/".

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import type { ReactNode } from "react";
import { createPortal } from "react-dom";
import { useLocation, useNavigate } from "react-router";
import { Compass, X } from "lucide-react";
import { useAuth } from "../../foundation/auth";
import { useShellMode } from "../../foundation/shell";
import type { ShellMode } from "../../foundation/shell";
import { followTarget } from "./followTarget";
import { placeCard } from "./geometry";
import type { Frame, Size } from "./geometry";
import { hasSeenTour, markTourSeen } from "./seen";
import { clampIndex, counterText, preferredSide, stepsFor } from "./steps";
import type { Step } from "./steps";
import "./tour.css";

export const START_DELAY_MS = 600;

interface TourContextValue {
  active: boolean;
  aboutToStart: boolean;
  start(): void;
}

const TourContext = createContext<TourContextValue>({
  active: false,
  aboutToStart: false,
  start: () => {},
});

/** Whether the tour shows, or is about to start by itself on "/". */
export function useTourStatus(): { active: boolean; aboutToStart: boolean } {
  const { active, aboutToStart } = useContext(TourContext);
  return { active, aboutToStart };
}

/** Starts the tour again from the welcome card (going to "/" first). */
export function useReplayTour(): () => void {
  return useContext(TourContext).start;
}

export function TourLayer({ children }: { children: ReactNode }) {
  const { user } = useAuth();
  const location = useLocation();
  const navigate = useNavigate();
  const shell = useShellMode();
  const [index, setIndex] = useState<number | null>(null);
  const [replay, setReplay] = useState(false);
  // Re-read the seen flag whenever the tour closes.
  const [seenVersion, setSeenVersion] = useState(0);
  const onHome = location.pathname === "/";
  const seen = useMemo(() => (user ? hasSeenTour(user.id) : true), [user, seenVersion]);
  const active = index !== null;
  const aboutToStart = !active && user !== null && onHome && !seen;

  useEffect(() => {
    if (!aboutToStart) return;
    const timer = setTimeout(() => setIndex(0), START_DELAY_MS);
    return () => clearTimeout(timer);
  }, [aboutToStart]);

  useEffect(() => {
    if (!onHome) setIndex(null);
    else if (replay) {
      setReplay(false);
      setIndex(0);
    }
  }, [onHome, replay]);

  const start = useCallback(() => {
    setReplay(true);
    navigate("/");
  }, [navigate]);

  const finish = useCallback(() => {
    if (user) markTourSeen(user.id);
    setIndex(null);
    setSeenVersion((v) => v + 1);
  }, [user]);

  const value = useMemo(() => ({ active, aboutToStart, start }), [active, aboutToStart, start]);
  return (
    <TourContext.Provider value={value}>
      {children}
      {index !== null ? (
        <TourOverlay shell={shell} index={index} setIndex={setIndex} finish={finish} />
      ) : null}
    </TourContext.Provider>
  );
}

function viewSize(): Size {
  return { width: window.innerWidth, height: window.innerHeight };
}

function sameFrame(a: Frame | null, b: Frame | null): boolean {
  if (a === null || b === null) return a === b;
  return (
    a.left === b.left &&
    a.top === b.top &&
    a.right === b.right &&
    a.bottom === b.bottom &&
    a.radius === b.radius
  );
}

/**
 * The frame of the step's target. While the next step's target is looked
 * for, the previous frame stays (not settled), so the spotlight glides from
 * one target to the next instead of the whole window dimming in between.
 */
function useFrame(step: Step): { frame: Frame | null; settled: boolean } {
  const [state, setState] = useState<{ frame: Frame | null; settled: boolean }>({
    frame: null,
    settled: false,
  });

  useEffect(() => {
    const name = step.target;
    if (!name) {
      setState({ frame: null, settled: true });
      return;
    }
    setState((s) => ({ frame: s.frame, settled: false }));
    return followTarget(name, (next) =>
      setState((s) => (s.settled && sameFrame(s.frame, next) ? s : { frame: next, settled: true })),
    );
  }, [step]);

  return state;
}

function TourOverlay({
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
    const rect = card.current.getBoundingClientRect();
    const placed = placeCard(
      frame,
      { width: rect.width, height: rect.height },
      view,
      preferredSide(step, shell),
    );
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
        className={`tour-card${welcome ? " tour-welcome" : ""}${visible ? " tour-visible" : ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={bodyId}
        style={visible ? { left: position.left, top: position.top } : { left: 0, top: 0 }}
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
