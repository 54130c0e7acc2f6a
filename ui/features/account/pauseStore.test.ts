import { createPauseStore, PAUSED_UNTIL_KEY } from "./pauseStore";

function setup(stored: string | null, now = 1_000_000) {
  const data = new Map<string, string>();
  if (stored !== null) data.set(PAUSED_UNTIL_KEY, stored);
  vi.setSystemTime(now);
  const store = createPauseStore({
    now: () => Date.now(),
    read: (k) => data.get(k) ?? null,
    write: (k, v) => void data.set(k, v),
    remove: (k) => void data.delete(k),
  });
  return { store, data };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

test("a stored pause in the past is ignored but left in place", () => {
  const { store, data } = setup("999999");
  expect(store.get()).toBeNull();
  expect(data.get(PAUSED_UNTIL_KEY)).toBe("999999");
});

test("a stored pause in the future counts and ends on time", () => {
  const { store, data } = setup(String(1_000_000 + 60_000));
  const seen: Array<number | null> = [];
  store.subscribe(() => seen.push(store.get()));
  expect(store.get()).toBe(1_060_000);
  vi.advanceTimersByTime(59_999);
  expect(store.get()).toBe(1_060_000);
  vi.advanceTimersByTime(1);
  expect(store.get()).toBeNull();
  expect(data.has(PAUSED_UNTIL_KEY)).toBe(false);
  expect(seen).toEqual([null]);
});

test("setting a new pause replaces the old timer", () => {
  const { store, data } = setup(null);
  store.set(1_000_000 + 10_000);
  store.set(1_000_000 + 30_000);
  expect(data.get(PAUSED_UNTIL_KEY)).toBe("1030000");
  vi.advanceTimersByTime(10_000);
  expect(store.get()).toBe(1_030_000);
  vi.advanceTimersByTime(20_000);
  expect(store.get()).toBeNull();
});

test("garbage in storage reads as not paused", () => {
  expect(setup("soon").store.get()).toBeNull();
});
