import type { ReactNode } from "react";
import { Navigate, Outlet, useLocation } from "react-router";
import { recordReturnPath, useAuth } from "../foundation/auth";
import { slots } from "./slots";
import type { FrameSlots } from "./slots";
import { HomeSkeleton } from "../foundation/ui";

/** Signed in, or off to "/login" with the current path kept for afterwards. */
export function SignedInGuard() {
  const { user, isLoading } = useAuth();
  const location = useLocation();
  if (isLoading) return <HomeSkeleton />;
  if (!user) {
    recordReturnPath(location.pathname);
    return <Navigate to="/login" replace />;
  }
  return <Outlet />;
}

/** E-mail verified, or off to "/verify-email". */
export function VerifiedGuard() {
  const { user } = useAuth();
  if (user && !user.is_verified) return <Navigate to="/verify-email" replace />;
  return <Outlet />;
}

/**
 * Consent decided, or off to "/consent". A consent record that cannot be
 * loaded lets the user through; so does a build without the consent feature.
 */
export function ConsentGuard({ useConsent = slots.useConsent }: Pick<FrameSlots, "useConsent">) {
  if (!useConsent) return <Outlet />;
  return <ConsentGate useConsent={useConsent} />;
}

function ConsentGate({ useConsent }: Required<Pick<FrameSlots, "useConsent">>) {
  const consent = useConsent();
  if (consent.isLoading) return <HomeSkeleton />;
  if (!consent.isError && consent.data?.needs_decision) return <Navigate to="/consent" replace />;
  return <Outlet />;
}

/** Wraps children in a layer component when the feature provides one. */
export function Layer({
  component: Component,
  children,
}: {
  component?: React.ComponentType<{ children: ReactNode }>;
  children: ReactNode;
}) {
  return Component ? <Component>{children}</Component> : <>{children}</>;
}
