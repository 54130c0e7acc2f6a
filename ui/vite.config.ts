import { loadEnv } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { releaseOriginProblem } from "./releaseOrigin";

// The desktop build embeds ../dist into the executable, so the output lives
// beside the C++ tree rather than inside ui/.
export default defineConfig(({ command, mode }) => {
  // A release (production) build must name its https API origin; builds for
  // this machine (./run, the tests) use --mode development or pass an origin.
  if (command === "build" && mode === "production") {
    const problem = releaseOriginProblem(loadEnv(mode, ".", "VITE_").VITE_API_ORIGIN);
    if (problem) {
      throw new Error(
        `${problem}. A release build needs the production API's https origin in VITE_API_ORIGIN; ` +
          "a build for this machine is made with --mode development.",
      );
    }
  }
  return {
    plugins: [react()],
    base: "/",
    build: {
      outDir: "../dist",
      emptyOutDir: true,
      // The bundle is served from inside the executable (or loopback), never
      // over a slow network, so one chunk of under a megabyte is fine.
      chunkSizeWarningLimit: 1024,
    },
    server: { port: 5173, strictPort: true },
    test: {
      environment: "jsdom",
      globals: true,
      include: ["**/*.test.{ts,tsx}"],
      exclude: ["node_modules/**"],
    },
  };
});
