// The stay-awake choice, read from and written to the shell.

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { invoke } from "../foundation/bridge";

export interface StayAwakeState {
  supported: boolean;
  enabled: boolean;
}

export const STAY_AWAKE_KEY = ["stay-awake"] as const;

export async function fetchStayAwake(): Promise<StayAwakeState> {
  const supported = await invoke<boolean>("stay_awake_supported").then(
    (v) => v === true,
    () => false,
  );
  if (!supported) return { supported: false, enabled: false };
  const enabled = (await invoke<boolean>("get_stay_awake_enabled")) === true;
  return { supported, enabled };
}

export function useStayAwake() {
  return useQuery({
    queryKey: STAY_AWAKE_KEY,
    queryFn: fetchStayAwake,
    staleTime: Infinity,
    refetchOnWindowFocus: false,
  });
}

export function useSetStayAwake() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: async (enabled: boolean) => {
      await invoke("set_stay_awake_enabled", { enabled });
      return enabled;
    },
    onSuccess: (enabled) => {
      queryClient.setQueryData<StayAwakeState>(STAY_AWAKE_KEY, (old) => ({
        supported: old ? old.supported : true,
        enabled,
      }));
    },
  });
}
