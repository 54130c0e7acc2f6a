import { QueryObserver, onlineManager, type QueryObserverOptions } from "@tanstack/react-query";
import { createQueryClient } from "../../foundation/query";
import { setStayAwakeMutation, stayAwakeQuery } from "./stayAwake";
import { watcherRunningQuery } from "./watchingStatus";
import { namesBlockedQuery } from "./windowNames";

// The shell answers these without any network; the browser's offline flag
// must not hold them back.
const answers: Record<string, unknown> = {
  stay_awake_supported: true,
  get_stay_awake_enabled: true,
  window_names_allowed: false,
  get_watcher_running: false,
  set_stay_awake_enabled: null,
};
let commands: string[] = [];

beforeEach(() => {
  commands = [];
  window.__PERLUNE__ = {
    invoke: async (command) => {
      commands.push(command);
      return answers[command];
    },
    listen: async () => () => {},
    platform: async () => "macos",
  };
  onlineManager.setOnline(false);
});

afterEach(() => {
  onlineManager.setOnline(true);
  delete window.__PERLUNE__;
});

test.each([
  [
    "stay awake",
    stayAwakeQuery,
    ["stay_awake_supported", "get_stay_awake_enabled"],
    { supported: true, enabled: true },
  ],
  ["window names", namesBlockedQuery(), ["window_names_allowed"], true],
  ["watcher running", watcherRunningQuery, ["get_watcher_running"], false],
] as [string, QueryObserverOptions, string[], unknown][])(
  "the %s read runs while the browser is offline",
  async (_name, options, expected, data) => {
    const observer = new QueryObserver(createQueryClient(), options);
    const stop = observer.subscribe(() => {});
    try {
      await vi.waitFor(() => expect(observer.getCurrentResult().data).toEqual(data));
      expect(commands).toEqual(expected);
    } finally {
      stop();
    }
  },
);

test("turning stay-awake on goes through while the browser is offline", async () => {
  const client = createQueryClient();
  const mutation = client.getMutationCache().build(client, setStayAwakeMutation(client));
  await expect(mutation.execute(true)).resolves.toBe(true);
  expect(commands).toEqual(["set_stay_awake_enabled"]);
});
