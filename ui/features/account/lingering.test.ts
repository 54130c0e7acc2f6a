import { act, renderHook } from "@testing-library/react";
import { useLingering } from "./lingering";

test("a notice that goes stays with its content until its way out ends", () => {
  const { result, rerender } = renderHook(({ value }) => useLingering(value), {
    initialProps: { value: null as string | null },
  });
  expect(result.current).toMatchObject({ shown: null, leaving: false });

  rerender({ value: "on" });
  expect(result.current).toMatchObject({ shown: "on", leaving: false });

  rerender({ value: null });
  expect(result.current).toMatchObject({ shown: "on", leaving: true });

  rerender({ value: "off" }); // a new notice while the old one leaves takes its place
  expect(result.current).toMatchObject({ shown: "off", leaving: false });

  rerender({ value: null });
  act(() => result.current.gone());
  expect(result.current).toMatchObject({ shown: null, leaving: false });
});
