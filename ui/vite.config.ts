import { loadEnv } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { releaseOriginProblem } from "./releaseOrigin";

// Every engine the UI runs in (WebKitGTK, current browsers) reads woff2, so the
// fonts' woff fallbacks would only be dead weight in the executable.
export function woff2Only(): Plugin {
  return {
    name: "perlune-woff2-only",
    enforce: "pre",
    transform(code, id) {
      if (!/@fontsource\/.*\.css$/.test(id)) return null;
      return {
        code: code.replace(/,\s*url\([^)]*\.woff\)\s*format\(['"]woff['"]\)/g, ""),
        map: null,
      };
    },
  };
}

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
    plugins: [react(), woff2Only()],
    base: "/",
    build: {
      outDir: "../dist",
      emptyOutDir: true,
      // Screens and regions that are not needed for the first paint are
      // separate chunks (React.lazy in the features' index files). The styles
      // stay one sheet loaded up front, so a region that arrives later never
      // shows unstyled and the cascade keeps one order.
      cssCodeSplit: false,
      chunkSizeWarningLimit: 512,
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
