import { useEffect } from "react";
import { useNavigate } from "react-router";
import { deepLinkTarget } from "../auth";
import { launchDeepLinks, onDeepLinks } from "../bridge";

// Launch URLs are asked for once per page life, whatever remounts follow.
let launchUrlsTaken = false;

export function DeepLinkRouter() {
  const navigate = useNavigate();

  useEffect(() => {
    let alive = true;
    let unlisten: (() => void) | null = null;
    const route = (url: string) => {
      const target = deepLinkTarget(url);
      if (target && alive) navigate(target);
    };

    void (async () => {
      if (!launchUrlsTaken) {
        launchUrlsTaken = true;
        try {
          for (const url of await launchDeepLinks()) route(url);
        } catch {
          // no deep-link facility: nothing arrives
        }
      }
      try {
        const stop = await onDeepLinks((urls) => urls.forEach(route));
        if (alive) unlisten = stop;
        else stop();
      } catch {
        // no deep-link facility
      }
    })();

    return () => {
      alive = false;
      unlisten?.();
    };
  }, [navigate]);

  return null;
}
