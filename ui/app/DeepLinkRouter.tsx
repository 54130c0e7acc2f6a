import { useEffect } from "react";
import { useNavigate } from "react-router";
import { deepLinkTarget } from "../foundation/auth";
import { launchDeepLinks, onDeepLinks } from "../foundation/bridge";

// Launch URLs are asked for once per page life and routed once, by the first
// router instance still mounted when they arrive.
let launchUrls: Promise<string[]> | null = null;
let launchUrlsRouted = false;

export function DeepLinkRouter() {
  const navigate = useNavigate();

  useEffect(() => {
    let alive = true;
    let unlisten: (() => void) | null = null;
    const route = (url: string) => {
      const target = deepLinkTarget(url);
      if (target) navigate(target);
    };

    if (!launchUrls) launchUrls = launchDeepLinks().catch(() => []);
    void launchUrls.then((urls) => {
      if (!alive || launchUrlsRouted) return;
      launchUrlsRouted = true;
      urls.forEach(route);
    });

    onDeepLinks((urls) => {
      if (alive) urls.forEach(route);
    }).then(
      (stop) => {
        if (alive) unlisten = stop;
        else stop();
      },
      () => {
        // no deep-link facility: nothing arrives
      },
    );

    return () => {
      alive = false;
      unlisten?.();
    };
  }, [navigate]);

  return null;
}
