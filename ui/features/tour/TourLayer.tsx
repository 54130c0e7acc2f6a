// The guided tour: a layer around the signed-in area that shows the cards,
// the spotlight, and starts once per user on "/".

import { useCallback, useEffect, useMemo, useState } from "react";
import type { ReactNode } from "react";
import { useLocation, useNavigate } from "react-router";
import { useAuth } from "../../foundation/auth";
import { useShellMode } from "../../foundation/shell";
import { hasSeenTour, markTourSeen } from "./seen";
import { TourContext } from "./tourContext";
import { TourOverlay } from "./TourOverlay";
import "./tour.css";

export const START_DELAY_MS = 600;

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
