import { afterEach, expect, it, vi } from "vitest";
import { QueryObserver } from "@tanstack/react-query";
import { createQueryClient } from ".";

afterEach(() => vi.useRealTimers());

it("retries a failed read once, one second later, and never retries a failed write", async () => {
  vi.useFakeTimers();
  const client = createQueryClient();
  const read = vi.fn(async () => {
    throw new Error("down");
  });
  const write = vi.fn(async () => {
    throw new Error("down");
  });

  const fetching = client.fetchQuery({ queryKey: ["tasks"], queryFn: read }).catch(() => "failed");
  await vi.advanceTimersByTimeAsync(0);
  expect(read).toHaveBeenCalledTimes(1);
  await vi.advanceTimersByTimeAsync(999);
  expect(read).toHaveBeenCalledTimes(1);
  await vi.advanceTimersByTimeAsync(1);
  expect(read).toHaveBeenCalledTimes(2);
  await vi.advanceTimersByTimeAsync(10_000);
  expect(await fetching).toBe("failed");
  expect(read).toHaveBeenCalledTimes(2);

  const mutation = client.getMutationCache().build(client, { mutationFn: write });
  await expect(mutation.execute(undefined)).rejects.toThrow("down");
  await vi.advanceTimersByTimeAsync(10_000);
  expect(write).toHaveBeenCalledTimes(1);
});

it("keeps data fresh for 30 seconds and drops unused results after 5 minutes", async () => {
  vi.useFakeTimers();
  const client = createQueryClient();
  const read = vi.fn(async () => "data");
  const observer = new QueryObserver(client, { queryKey: ["goals"], queryFn: read });
  const stop = observer.subscribe(() => {});
  await vi.advanceTimersByTimeAsync(29_000);
  expect(observer.getCurrentResult().isStale).toBe(false);
  await vi.advanceTimersByTimeAsync(2_000);
  expect(observer.getCurrentResult().isStale).toBe(true);
  stop();
  await vi.advanceTimersByTimeAsync(4 * 60_000);
  expect(client.getQueryData(["goals"])).toBe("data");
  await vi.advanceTimersByTimeAsync(60_000);
  expect(client.getQueryData(["goals"])).toBeUndefined();
});
