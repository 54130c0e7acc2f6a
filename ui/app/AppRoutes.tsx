import { Suspense } from "react";
import { Navigate, Outlet, Route, Routes } from "react-router";
import { ForgotPasswordPage } from "../foundation/auth/screens/ForgotPasswordPage";
import { LoginPage } from "../foundation/auth/screens/LoginPage";
import { ResetPasswordPage } from "../foundation/auth/screens/ResetPasswordPage";
import { SignupPage } from "../foundation/auth/screens/SignupPage";
import { VerifyEmailPage } from "../foundation/auth/screens/VerifyEmailPage";
import { slots } from "./slots";
import { LoadingPage } from "../foundation/ui";
import { DeepLinkRouter } from "./DeepLinkRouter";
import { ConsentGuard, Layer, SignedInGuard, VerifiedGuard } from "./guards";
import { HomeLayout } from "./HomeLayout";
import { PageContainer, Shell } from "./shells";

/** A routed screen; screens load their code when first shown. */
function Slot({ component: Component }: { component?: React.ComponentType }) {
  return Component ? (
    <Suspense fallback={<LoadingPage />}>
      <Component />
    </Suspense>
  ) : null;
}

/** Nudge poller, then tour, then the shell: the layers of the signed-in product. */
function ProductLayers() {
  return (
    <Layer component={slots.NudgePoller}>
      <Layer component={slots.TourLayer}>
        <Shell />
      </Layer>
    </Layer>
  );
}

export function AppRoutes() {
  return (
    <>
      <DeepLinkRouter />
      <Routes>
        <Route path="/login" element={<LoginPage />} />
        <Route path="/signup" element={<SignupPage />} />
        <Route path="/forgot-password" element={<ForgotPasswordPage />} />
        <Route path="/reset-password" element={<ResetPasswordPage />} />
        <Route
          path="/verify-email"
          element={<VerifyEmailPage DeleteAccountLink={slots.DeleteAccountLink} />}
        />
        <Route element={<SignedInGuard />}>
          <Route element={<VerifiedGuard />}>
            <Route path="/consent" element={<Slot component={slots.ConsentScreen} />} />
            <Route element={<ConsentGuard />}>
              <Route element={<ProductLayers />}>
                <Route element={<HomeLayout />}>
                  <Route path="/" element={<Outlet />} />
                  <Route path="/tasks" element={<Outlet />} />
                </Route>
                <Route path="/goals" element={<Navigate to="/tasks" replace />} />
                <Route
                  path="/day"
                  element={
                    <PageContainer>
                      <Slot component={slots.DayView} />
                    </PageContainer>
                  }
                />
                <Route
                  path="/profile"
                  element={
                    <PageContainer>
                      <Slot component={slots.ProfileScreen} />
                    </PageContainer>
                  }
                />
              </Route>
            </Route>
          </Route>
        </Route>
        <Route path="*" element={<Navigate to="/" replace />} />
      </Routes>
    </>
  );
}
