import { expect, it } from "vitest";
import { deepLinkTarget } from "./deepLinks";

it.each([
  ["quellmark://verify-email?token=abc", "/verify-email?token=abc"],
  ["quellmark://reset-password?token=abc", "/reset-password?token=abc"],
  ["quellmark://VERIFY_EMAIL?token=a b", "/verify-email?token=a%20b"],
  ["quellmark://Reset_Password?token=x%2By", "/reset-password?token=x%2By"],
  ["quellmark://verify-email", "/verify-email"],
  ["quellmark://verify-email/ignored/rest?token=t", "/verify-email?token=t"],
  ["quellmark:verify-email?token=t", "/verify-email?token=t"],
  ["quellmark:///reset_password?token=t", "/reset-password?token=t"],
  ["quellmark://verify-email?token=", "/verify-email?token="],
  ["quellmark://verify-email?token=a&b=c&token=z", "/verify-email?token=a"],
  ["quellmark://delete-account?token=t", null],
  ["quellmark://constructor", null],
  ["quellmark://", null],
  ["not a url", null],
  ["", null],
])("%s leads to %s", (url, target) => {
  expect(deepLinkTarget(url)).toBe(target);
});
