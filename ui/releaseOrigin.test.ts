import { releaseOriginProblem } from "./releaseOrigin";

test.each([
  ["https://api.perlune.app", null],
  ["https://api.perlune.app/", null],
  ["https://api.perlune.app:8443", null],
  [undefined, "VITE_API_ORIGIN is not set"],
  ["  ", "VITE_API_ORIGIN is not set"],
  ["http://127.0.0.1:8000", 'VITE_API_ORIGIN "http://127.0.0.1:8000" is not https'],
  ["api.perlune.app", 'VITE_API_ORIGIN "api.perlune.app" is not a URL'],
  [
    "https://api.perlune.app/v1",
    'VITE_API_ORIGIN "https://api.perlune.app/v1" is more than an origin',
  ],
  [
    "https://user:pw@api.perlune.app",
    'VITE_API_ORIGIN "https://user:pw@api.perlune.app" is more than an origin',
  ],
])("a release build with %j: %j", (origin, problem) => {
  expect(releaseOriginProblem(origin)).toBe(problem);
});
