import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The desktop build embeds ../dist into the executable, so the output lives
// beside the C++ tree rather than inside ui/.
export default defineConfig({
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
});
