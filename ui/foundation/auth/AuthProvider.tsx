import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import type { ReactNode } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { api, isRefusal } from "../api";
import { invoke } from "../bridge";
import { setMonitoringMirror } from "../monitoring";
import {
  clearSession,
  getRefreshToken,
  onSessionExpired,
  setAccessToken,
  setRefreshToken,
  setSignInNotice,
} from "../session";
import { normaliseEmail } from "./types";
import type { TokenResponse, User } from "./types";

export interface AuthState {
  user: User | null;
  isLoading: boolean;
  login(email: string, password: string): Promise<void>;
  signup(email: string, password: string, displayName: string): Promise<void>;
  logout(): void;
  adoptRefreshToken(token: string): void;
  refreshUser(): Promise<void>;
  setUser(user: User): void;
}

const AuthContext = createContext<AuthState | null>(null);

// Hand-offs to the shell are best effort: the page's own session never
// depends on them, and outside the app they simply fail.
function handTokenToShell(token: string): void {
  invoke("set_watcher_refresh_token", { token }).catch(() => {});
}

function clearShellToken(): void {
  invoke("clear_watcher_refresh_token").catch(() => {});
}

export function AuthProvider({ children }: { children: ReactNode }) {
  const queryClient = useQueryClient();
  const [user, setUserState] = useState<User | null>(null);
  const [isLoading, setLoading] = useState(true);
  const mounted = useRef(false);
  const restoreStarted = useRef(false);

  const endSession = useCallback(() => {
    clearShellToken();
    void setMonitoringMirror(false);
    if (mounted.current) setUserState(null);
    queryClient.clear();
  }, [queryClient]);

  useEffect(() => {
    mounted.current = true;
    const unsubscribe = onSessionExpired(endSession);
    return () => {
      mounted.current = false;
      unsubscribe();
    };
  }, [endSession]);

  useEffect(() => {
    if (restoreStarted.current) return;
    restoreStarted.current = true;
    const stored = getRefreshToken();
    if (!stored) {
      setLoading(false);
      return;
    }
    const forgetStored = () => {
      clearSession();
      clearShellToken();
    };
    void (async () => {
      try {
        const refreshed = await api.post<{ access_token: string }>("/auth/refresh", {
          refresh_token: stored,
        });
        if (typeof refreshed?.access_token !== "string" || !refreshed.access_token) {
          forgetStored();
          return;
        }
        setAccessToken(refreshed.access_token);
        const me = await api.get<User>("/auth/me");
        if (mounted.current) setUserState(me);
        handTokenToShell(stored);
      } catch (error) {
        // A server that is down or out of reach says nothing about the token:
        // it stays for the next start. Only a refusal ends the session.
        if (isRefusal(error)) forgetStored();
      } finally {
        if (mounted.current) setLoading(false);
      }
    })();
  }, []);

  const adoptTokens = useCallback((response: TokenResponse) => {
    setAccessToken(response.access_token);
    setRefreshToken(response.refresh_token);
    handTokenToShell(response.refresh_token);
    setSignInNotice(null);
    setUserState(response.user);
  }, []);

  const login = useCallback(
    async (email: string, password: string) => {
      const response = await api.post<TokenResponse>("/auth/login", {
        email: normaliseEmail(email),
        password,
      });
      adoptTokens(response);
    },
    [adoptTokens],
  );

  const signup = useCallback(
    async (email: string, password: string, displayName: string) => {
      const name = displayName.trim();
      const response = await api.post<TokenResponse>("/auth/signup", {
        email: normaliseEmail(email),
        password,
        display_name: name ? name : null,
      });
      adoptTokens(response);
    },
    [adoptTokens],
  );

  const logout = useCallback(() => {
    // The server forgets this device's refresh token. Signing out here never
    // waits for that, and a request that fails changes nothing.
    const refreshToken = getRefreshToken();
    if (refreshToken) {
      api.post("/auth/logout", { refresh_token: refreshToken }).catch(() => {});
    }
    clearSession();
    endSession();
  }, [endSession]);

  const adoptRefreshToken = useCallback((token: string) => {
    setRefreshToken(token);
    handTokenToShell(token);
  }, []);

  const refreshUser = useCallback(async () => {
    const me = await api.get<User>("/auth/me");
    if (mounted.current) setUserState(me);
  }, []);

  const setUser = useCallback((next: User) => setUserState(next), []);

  const value = useMemo<AuthState>(
    () => ({ user, isLoading, login, signup, logout, adoptRefreshToken, refreshUser, setUser }),
    [user, isLoading, login, signup, logout, adoptRefreshToken, refreshUser, setUser],
  );

  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

/** The auth state; only valid under `AuthProvider`. */
export function useAuth(): AuthState {
  const state = useContext(AuthContext);
  if (!state) throw new Error("useAuth must be used inside AuthProvider");
  return state;
}
