import { describe, expect, it } from "vitest";
import {
  failureMessage,
  parseProgress,
  parseReadyVersion,
  parseStatus,
  percentOf,
  progressLabel,
} from "./state";

describe("reading the shell's answers", () => {
  it.each([
    ["a self-updating copy", { channel: "self", ready: null, required: false }],
    [
      "a store copy with a ready version",
      { channel: "mac-app-store", ready: "3.0.0", required: true },
    ],
    ["an empty ready version as none", { channel: "self", ready: "", required: false }],
  ])("accepts %s", (_name, answer) => {
    const status = parseStatus(answer);
    expect(status.channel).toBe(answer.channel);
    expect(status.required).toBe(answer.required);
    expect(status.ready).toBe(answer.ready || null);
  });

  it.each([
    ["null", null],
    ["a string", "required"],
    ["no required flag", { channel: "self", ready: null }],
    ["a required flag that is not a boolean", { channel: "self", ready: null, required: "true" }],
    ["an unknown channel", { channel: "play-store", ready: null, required: true }],
  ])("rejects %s as a failed check", (_name, answer) => {
    expect(() => parseStatus(answer)).toThrow();
  });

  it.each([
    [
      { received: 512, total: 2048 },
      { received: 512, total: 2048 },
    ],
    [
      { received: 0, total: null },
      { received: 0, total: null },
    ],
    [{ received: 10 }, { received: 10, total: null }],
    [{ received: -1, total: 10 }, null],
    [{ received: 1, total: "10" }, null],
    [{ total: 10 }, null],
    ["512", null],
  ])("progress payload %j reads as %j", (payload, expected) => {
    expect(parseProgress(payload)).toEqual(expected);
  });

  it("takes only a non-empty version string as ready", () => {
    expect(parseReadyVersion("2.5.0")).toBe("2.5.0");
    expect(parseReadyVersion("")).toBeNull();
    expect(parseReadyVersion({ version: "2.5.0" })).toBeNull();
  });
});

describe("download percentage", () => {
  it.each([
    [512, 2048, 25, "Downloading… 25%"],
    [1, 3, 33, "Downloading… 33%"],
    [2047, 2048, 100, "Installing…"],
    [2048, 2048, 100, "Installing…"],
    [4096, 2048, 100, "Installing…"],
    [0, 2048, 0, "Downloading… 0%"],
    [512, null, null, "Preparing…"],
    [512, 0, null, "Preparing…"],
  ])("%s of %s bytes is %s (%s)", (received, total, percent, label) => {
    const value = percentOf({ received, total });
    expect(value).toBe(percent);
    expect(progressLabel(value)).toBe(label);
  });

  it("is unknown before the first progress event", () => {
    expect(percentOf(null)).toBeNull();
  });
});

it("shows an error's message, or the text of anything else that was thrown", () => {
  expect(failureMessage(new Error("Download request failed with status: 404"))).toBe(
    "Download request failed with status: 404",
  );
  expect(failureMessage("no update is available")).toBe("no update is available");
});
