import { afterEach, describe, expect, it, vi } from "vitest";
import type { HostBridge } from ".";

// The platform answer is cached per page life, so each case loads a fresh module.
async function loadBridge(host?: Partial<HostBridge>) {
  vi.resetModules();
  if (host) {
    window.__PERLUNE__ = {
      invoke: async () => null,
      listen: async () => () => {},
      ...host,
    } as HostBridge;
  }
  return import(".");
}

afterEach(() => {
  delete window.__PERLUNE__;
  vi.restoreAllMocks();
});

describe("outside the application shell", () => {
  it("falls back for every facility", async () => {
    const bridge = await loadBridge();
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const handler = vi.fn();

    expect(bridge.isInsideShell()).toBe(false);
    await expect(bridge.invoke("get_api_config")).rejects.toThrow();
    const unlisten = await bridge.listen("update-ready", handler);
    expect(() => unlisten()).not.toThrow();
    expect(await bridge.platformName()).toBe("web");
    await bridge.openExternally("https://perlune.app/privacy");
    expect(open).toHaveBeenCalledWith(
      "https://perlune.app/privacy",
      "_blank",
      "noopener,noreferrer",
    );
    expect(bridge.windowLabel()).toBeNull();
    expect(await bridge.launchDeepLinks()).toEqual([]);
    await expect(bridge.appVersion()).rejects.toThrow();
    expect(handler).not.toHaveBeenCalled();
  });
});

describe("inside the application shell", () => {
  it("sends commands with their named arguments and passes the host's error message on", async () => {
    const invoke = vi.fn(async (command: string) => {
      if (command === "save_export") throw "disk full";
      return { base_url: "https://api.test", api_key: "" };
    });
    const bridge = await loadBridge({ invoke });
    expect(await bridge.invoke("get_api_config")).toEqual({
      base_url: "https://api.test",
      api_key: "",
    });
    expect(invoke).toHaveBeenCalledWith("get_api_config", {});
    await expect(
      bridge.invoke("save_export", { fileName: "a.json", contents: "{}" }),
    ).rejects.toThrow("disk full");
    expect(invoke).toHaveBeenLastCalledWith("save_export", { fileName: "a.json", contents: "{}" });
  });

  it.each([
    ["macos", "macos"],
    ["linux", "linux"],
    ["android", "android"],
    ["freebsd", "web"],
    [42, "web"],
  ])("platform answer %s reads as %s, asked once", async (answer, expected) => {
    const platform = vi.fn(async () => answer as string);
    const bridge = await loadBridge({ platform });
    expect(await bridge.platformName()).toBe(expected);
    expect(await bridge.platformName()).toBe(expected);
    expect(platform).toHaveBeenCalledTimes(1);
  });

  it("a failing platform facility reads as web", async () => {
    const bridge = await loadBridge({ platform: async () => Promise.reject("no os facility") });
    expect(await bridge.platformName()).toBe("web");
  });

  it("opens links with the host, and in a new tab when the host cannot", async () => {
    const openUrl = vi
      .fn<(url: string) => Promise<void>>()
      .mockResolvedValueOnce(undefined)
      .mockRejectedValueOnce("not allowed");
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const bridge = await loadBridge({ openUrl });

    await bridge.openExternally("mailto:support@perlune.app");
    expect(open).not.toHaveBeenCalled();
    await bridge.openExternally("https://perlune.app/terms");
    expect(open).toHaveBeenCalledWith("https://perlune.app/terms", "_blank", "noopener,noreferrer");
  });

  it("a failing subscription resolves to a harmless unsubscribe", async () => {
    const bridge = await loadBridge({ listen: async () => Promise.reject("no events") });
    const unlisten = await bridge.listen("update-progress", () => {});
    expect(() => unlisten()).not.toThrow();
  });

  it("keeps only string URLs from the deep-link facility", async () => {
    let deliver: (urls: string[]) => void = () => {};
    const bridge = await loadBridge({
      deepLinks: async () => ["quellmark://verify-email?token=a", 7 as unknown as string],
      onDeepLink: async (handler) => {
        deliver = handler;
        return () => {};
      },
      windowLabel: "window-names",
    });
    expect(await bridge.launchDeepLinks()).toEqual(["quellmark://verify-email?token=a"]);
    const seen: string[][] = [];
    await bridge.onDeepLinks((urls) => seen.push(urls));
    deliver(["quellmark://reset-password?token=b", null as unknown as string]);
    expect(seen).toEqual([["quellmark://reset-password?token=b"]]);
    expect(bridge.windowLabel()).toBe("window-names");
  });
});
