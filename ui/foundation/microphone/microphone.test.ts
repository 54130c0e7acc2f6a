import { chooseFormat } from ".";

describe("format choice", () => {
  test.each([
    [
      "the best supported",
      (t: string) => t !== "audio/mp4",
      "audio/webm;codecs=opus",
      "audio.webm",
    ],
    ["mp4 when it is all there is", (t: string) => t === "audio/mp4", "audio/mp4", "audio.mp4"],
    [
      "ogg before mp4",
      (t: string) => t.startsWith("audio/ogg"),
      "audio/ogg;codecs=opus",
      "audio.ogg",
    ],
    ["the recorder's default when none is", () => false, null, "audio.webm"],
    [
      "the recorder's default when asking throws",
      () => {
        throw new Error("no");
      },
      null,
      "audio.webm",
    ],
  ])("%s", (_name, isTypeSupported, mimeType, fileName) => {
    expect(chooseFormat(isTypeSupported)).toEqual({ mimeType, fileName });
  });

  test("a recorder that cannot say supports nothing we can name", () => {
    expect(chooseFormat(undefined)).toEqual({ mimeType: null, fileName: "audio.webm" });
  });
});
