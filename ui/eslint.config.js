// Imports flow one way: app → features → foundation. The app, and any other
// feature, use a feature only through that feature's index.ts, and foundation
// knows nothing above it. Modules are named by import, never discovered with
// import.meta.glob, so the direction stays visible to this check.
import { readdirSync } from "node:fs";
import tsParser from "@typescript-eslint/parser";
import importPlugin from "eslint-plugin-import";

const features = readdirSync(new URL("./features", import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

// Each feature may reach into no other feature's files but its index.
const betweenFeatures = features.flatMap((target) =>
  features
    .filter((other) => other !== target)
    .map((other) => ({
      target: `./features/${target}`,
      from: `./features/${other}`,
      except: ["./index.ts", "./index.tsx"],
      message: `Use what features/${other} offers through its index.ts.`,
    })),
);

export default [
  { ignores: ["node_modules/**", "../dist/**"] },
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: {
      parser: tsParser,
      ecmaVersion: "latest",
      sourceType: "module",
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
    plugins: { import: importPlugin },
    settings: {
      "import/resolver": { node: { extensions: [".ts", ".tsx", ".js"] } },
    },
    rules: {
      "import/no-restricted-paths": [
        "error",
        {
          zones: [
            {
              target: "./foundation",
              from: ["./app", "./features"],
              message: "Foundation sits below the features and the app.",
            },
            {
              target: "./features",
              from: "./app",
              message: "Features do not import the app; the app composes them.",
            },
            {
              target: "./app",
              from: "./features",
              except: features.flatMap((name) => [`./${name}/index.ts`, `./${name}/index.tsx`]),
              message: "The app takes a feature's parts from its index.ts.",
            },
            ...betweenFeatures,
          ],
        },
      ],
      "no-restricted-syntax": [
        "error",
        {
          selector: "MemberExpression[object.type='MetaProperty'][property.name='glob']",
          message: "Name the modules you use; app/slots.ts lists the features.",
        },
      ],
    },
  },
];
