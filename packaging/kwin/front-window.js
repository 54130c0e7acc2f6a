// Loaded into KWin by the Perlune watcher (over D-Bus, org.kde.kwin.Scripting).
// Tells the watcher which window is in front and its title as it changes;
// nothing else about the window is read.
const MAX_TITLE = 4096;
const MAX_APP = 255;

function tell(window) {
  const present = window !== null && window !== undefined;
  const title = present ? String(window.caption || "").slice(0, MAX_TITLE) : "";
  const app = present ? String(window.desktopFileName || window.resourceClass || "").slice(0, MAX_APP) : "";
  callDBus("org.perlune.Watcher", "/org/perlune/Watcher", "org.perlune.Watcher", "FrontWindow",
           present, title, app);
}

let watched = null;

function onCaptionChanged() {
  tell(watched);
}

function follow(window) {
  if (watched) watched.captionChanged.disconnect(onCaptionChanged);
  watched = window || null;
  if (watched) watched.captionChanged.connect(onCaptionChanged);
  tell(watched);
}

// KWin 6 speaks of windows, KWin 5 of clients.
if (workspace.windowActivated) {
  workspace.windowActivated.connect(follow);
  follow(workspace.activeWindow);
} else {
  workspace.clientActivated.connect(follow);
  follow(workspace.activeClient);
}
