import { Suspense, useState } from "react";
import { QueryClientProvider } from "@tanstack/react-query";
import { BrowserRouter } from "react-router";
import { OfflineBanner } from "../foundation/api/OfflineBanner";
import { AuthProvider } from "../foundation/auth";
import { isInsideShell, windowLabel } from "../foundation/bridge";
import { createQueryClient } from "../foundation/query";
import { useShellMode, useShellModeAttribute } from "../foundation/shell";
import { slots } from "./slots";
import { LoadingPage } from "../foundation/ui";
import { AppRoutes } from "./AppRoutes";
import { Layer } from "./guards";

export const WINDOW_NAMES_LABEL = "window-names";

/** The application: update gate, query cache, router, auth, routes. */
export function App() {
  const mode = useShellMode();
  useShellModeAttribute(mode);
  const [queryClient] = useState(createQueryClient);
  return (
    <Layer component={slots.UpdateGate}>
      <QueryClientProvider client={queryClient}>
        <OfflineBanner />
        <BrowserRouter>
          <AuthProvider>
            <AppRoutes />
          </AuthProvider>
        </BrowserRouter>
      </QueryClientProvider>
    </Layer>
  );
}

/** The page shown in the window-name helper window instead of the application. */
export function HelperWindow() {
  useShellModeAttribute("desktop");
  const [queryClient] = useState(createQueryClient);
  const Page = slots.WindowNamesHelperPage;
  return (
    <QueryClientProvider client={queryClient}>
      <Suspense fallback={<LoadingPage />}>{Page ? <Page /> : null}</Suspense>
    </QueryClientProvider>
  );
}

/** What this document is: the helper page inside the "window-names" window, else the app. */
export function Root() {
  return isInsideShell() && windowLabel() === WINDOW_NAMES_LABEL ? <HelperWindow /> : <App />;
}
