import { expect, it } from "vitest";
import { displayNameOf, normaliseEmail } from "./types";

it.each([
  [{ display_name: "Ada Lovelace", email: "ada@example.com" }, "Ada Lovelace"],
  [{ display_name: "  Ada  ", email: "ada@example.com" }, "Ada"],
  [{ display_name: null, email: "grace.hopper@example.com" }, "grace.hopper"],
  [{ display_name: "   ", email: "grace@example.com" }, "grace"],
  [{ display_name: "", email: "@example.com" }, "Profile"],
  [{ display_name: null, email: "" }, "Profile"],
  [null, "Profile"],
])("%o is shown as %s", (user, name) => {
  expect(displayNameOf(user)).toBe(name);
});

it("sends e-mail addresses trimmed and in lower case", () => {
  expect(normaliseEmail("  Ada.Lovelace@Example.COM \t")).toBe("ada.lovelace@example.com");
});
