import { createSocketRefresh } from "./socketAuth";

function setup(respond: () => Promise<Response>, refreshToken: string | null = "r-1") {
  const requests: { url: string; init: RequestInit }[] = [];
  const tokens: string[] = [];
  const refresh = createSocketRefresh({
    baseUrl: async () => "http://api.test",
    readRefreshToken: () => refreshToken,
    setAccessToken: (token) => tokens.push(token),
    fetch: ((url: string, init: RequestInit) => {
      requests.push({ url, init });
      return respond();
    }) as unknown as typeof fetch,
    limitMs: 10_000,
  });
  return { refresh, requests, tokens };
}

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

test("callers during one refresh share it; the new access token is kept", async () => {
  const { refresh, requests, tokens } = setup(async () => json(200, { access_token: "a-2" }));
  const [one, two] = await Promise.all([refresh(), refresh()]);
  expect([one, two]).toEqual(["a-2", "a-2"]);
  expect(requests).toHaveLength(1);
  expect(requests[0].url).toBe("http://api.test/auth/refresh");
  expect(requests[0].init.method).toBe("POST");
  expect(JSON.parse(String(requests[0].init.body))).toEqual({ refresh_token: "r-1" });
  expect(new Headers(requests[0].init.headers).get("Authorization")).toBeNull();
  expect(tokens).toEqual(["a-2"]);
  // Once finished, the next caller starts a new refresh.
  await refresh();
  expect(requests).toHaveLength(2);
});

test.each([
  ["a refusal", async () => json(401, { detail: "expired" })],
  ["a body without a token", async () => json(200, {})],
  ["a body that is not JSON", async () => new Response("oops", { status: 200 })],
])("%s gives no token", async (_name, respond) => {
  const { refresh, tokens } = setup(respond);
  expect(await refresh()).toBeNull();
  expect(tokens).toEqual([]);
});

// Not a refusal: the caller must not end the session over these.
test.each([
  ["a network error", async () => Promise.reject(new TypeError("offline"))],
  ["a server failure", async () => json(503, { detail: "down" })],
])("%s rejects instead of giving no token", async (_name, respond) => {
  const { refresh, tokens } = setup(respond);
  await expect(refresh()).rejects.toBeTruthy();
  expect(tokens).toEqual([]);
});

test("without a stored refresh token nothing is sent", async () => {
  const { refresh, requests } = setup(async () => json(200, { access_token: "x" }), null);
  expect(await refresh()).toBeNull();
  expect(requests).toHaveLength(0);
});

test("a refresh that hangs is given up after its limit", async () => {
  vi.useFakeTimers();
  try {
    let signal: AbortSignal | undefined;
    const refresh = createSocketRefresh({
      baseUrl: async () => "http://api.test",
      readRefreshToken: () => "r",
      setAccessToken: () => undefined,
      fetch: ((_url: string, init: RequestInit) =>
        new Promise<Response>((_resolve, reject) => {
          signal = init.signal ?? undefined;
          signal?.addEventListener("abort", () =>
            reject(new DOMException("aborted", "AbortError")),
          );
        })) as unknown as typeof fetch,
      limitMs: 10_000,
    });
    const outcome = refresh().then(
      () => "resolved",
      () => "rejected",
    );
    await vi.advanceTimersByTimeAsync(9_999);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe("rejected");
  } finally {
    vi.useRealTimers();
  }
});
