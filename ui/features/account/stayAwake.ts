// The stay-awake choice, read from and written to the shell.

import {
  queryOptions,
  useMutation,
  useQuery,
  useQueryClient,
  type QueryClient,
} from "@tanstack/react-query";
import { invoke } from "../../foundation/bridge";
import { NATIVE_COMMAND } from "../../foundation/query";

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

export const stayAwakeQuery = queryOptions({
  queryKey: STAY_AWAKE_KEY,
  queryFn: fetchStayAwake,
  staleTime: Infinity,
  refetchOnWindowFocus: false,
  ...NATIVE_COMMAND,
});

export function useStayAwake() {
  return useQuery(stayAwakeQuery);
}

export function setStayAwakeMutation(queryClient: QueryClient) {
  return {
    mutationFn: async (enabled: boolean) => {
      await invoke("set_stay_awake_enabled", { enabled });
      return enabled;
    },
    onSuccess: (enabled: boolean) => {
      queryClient.setQueryData<StayAwakeState>(STAY_AWAKE_KEY, (old) => ({
        supported: old ? old.supported : true,
        enabled,
      }));
    },
    ...NATIVE_COMMAND,
  };
}

export function useSetStayAwake() {
  return useMutation(setStayAwakeMutation(useQueryClient()));
}
