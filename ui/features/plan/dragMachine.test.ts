import {
  IDLE,
  dragStep,
  dropTargetIn,
  edgeScrollDelta,
  mayStartDrag,
  type DragEvent,
  type DragState,
} from "./dragMachine";
import { isBoardStatus } from "./labels";

function run(events: DragEvent[]) {
  let state: DragState = IDLE;
  const steps = events.map((event) => {
    const step = dragStep(state, event);
    state = step.state;
    return step;
  });
  return { state, last: steps[steps.length - 1], steps };
}

const press: DragEvent = {
  type: "press",
  taskId: "t1",
  status: "pending",
  point: { x: 100, y: 100 },
};
const move = (x: number, y: number, primaryHeld = true): DragEvent => ({
  type: "move",
  point: { x, y },
  primaryHeld,
});

describe("drag gesture", () => {
  test.each([
    ["4 px is still a press", [move(104, 100)], "pressed"],
    ["3-4-5 diagonal reaches the threshold", [move(103, 104)], "dragging"],
    ["5 px straight starts the drag", [move(100, 95)], "dragging"],
    [
      "moving back under the threshold keeps dragging",
      [move(110, 100), move(101, 100)],
      "dragging",
    ],
  ] as const)("%s", (_, moves, phase) => {
    expect(run([press, ...moves]).state.phase).toBe(phase);
  });

  test("a drop on another status changes the task to that status", () => {
    const { last } = run([
      press,
      move(120, 100),
      { type: "hover", target: "done" },
      { type: "release" },
    ]);
    expect(last).toEqual({ state: IDLE, ended: true, drop: { taskId: "t1", status: "done" } });
  });

  test.each([
    ["release before the threshold is a plain click", [move(102, 100), { type: "release" }]],
    [
      "hovering the own column is no target",
      [move(120, 100), { type: "hover", target: "pending" }, { type: "release" }],
    ],
    [
      "leaving a target for empty space drops nothing",
      [
        move(120, 100),
        { type: "hover", target: "done" },
        { type: "hover", target: null },
        { type: "release" },
      ],
    ],
    [
      "cancel (Escape, focus loss, pointer cancel) over a target",
      [move(120, 100), { type: "hover", target: "done" }, { type: "cancel" }],
    ],
    [
      "a move without the primary button ends the gesture",
      [move(120, 100), { type: "hover", target: "done" }, move(130, 100, false)],
    ],
  ] as Array<[string, DragEvent[]]>)("%s", (_, events) => {
    const { state, last } = run([press, ...events]);
    expect(state).toEqual(IDLE);
    expect(last.ended).toBe(true);
    expect(last.drop).toBeUndefined();
  });

  test("hover before the drag starts is ignored, and a second press during a gesture too", () => {
    const { state } = run([
      press,
      { type: "hover", target: "done" },
      { ...press, taskId: "t2" } as DragEvent,
      move(120, 100),
    ]);
    expect(state).toMatchObject({ phase: "dragging", taskId: "t1", target: null });
  });

  test("the state object stays the same while the target does not change", () => {
    const { steps } = run([
      press,
      move(120, 100),
      { type: "hover", target: "done" },
      { type: "hover", target: "done" },
    ]);
    expect(steps[3].state).toBe(steps[2].state);
  });
});

describe("edgeScrollDelta", () => {
  const row = { left: 100, right: 900, scrollLeft: 50, scrollWidth: 1600, clientWidth: 800 };
  test.each([
    [120, -12],
    [147, -12],
    [148, 0],
    [500, 0],
    [852, 0],
    [853, 12],
    [899, 12],
  ])("pointer at x=%i scrolls by %i", (x, delta) => {
    expect(edgeScrollDelta(x, row)).toBe(delta);
  });

  test.each([
    ["a row that fits does not scroll", { ...row, scrollWidth: 800 }, 890, 0],
    ["at the left end nothing more to the left", { ...row, scrollLeft: 0 }, 110, 0],
    ["at the right end nothing more to the right", { ...row, scrollLeft: 800 }, 890, 0],
  ])("%s", (_, r, x, delta) => {
    expect(edgeScrollDelta(x, r)).toBe(delta);
  });
});

describe("press filter and drop targets", () => {
  function build(html: string): HTMLElement {
    const root = document.createElement("div");
    root.innerHTML = html;
    document.body.append(root);
    return root;
  }

  test.each([
    ["the card body", "#body", "mouse", 0, true],
    ["a button", "#btn", "mouse", 0, false],
    ["an icon inside a button", "#icon", "mouse", 0, false],
    ["the comment input", "#comment", "mouse", 0, false],
    ["an area marked data-no-drag", "#marked-child", "mouse", 0, false],
    ["a link", "#link", "mouse", 0, false],
    ["the secondary button", "#body", "mouse", 2, false],
    ["a touch", "#body", "touch", 0, false],
    ["a pen", "#body", "pen", 0, false],
  ])("press on %s", (_, selector, pointerType, button, expected) => {
    const root = build(`<div id="card">
      <p id="body">Title</p>
      <button id="btn"><svg id="icon"></svg></button>
      <div data-no-drag><p id="marked-child">x</p><input id="comment"></div>
      <a id="link" href="#">l</a>
    </div>`);
    expect(mayStartDrag(root.querySelector(selector), pointerType, button)).toBe(expected);
    root.remove();
  });

  test("the topmost element carrying a status wins; the drag layer is skipped", () => {
    const root = build(`<div id="layer"><div id="ghost" data-drop-status="done"></div></div>
      <section id="col" data-drop-status="in_progress"><div id="card"></div></section>
      <div id="bad" data-drop-status="nonsense"></div>`);
    const $ = (id: string) => root.querySelector(`#${id}`)!;
    const layer = $("layer");
    expect(dropTargetIn([$("ghost"), layer, $("card"), $("col")], isBoardStatus, layer)).toBe(
      "in_progress",
    );
    expect(dropTargetIn([$("card")], isBoardStatus, layer)).toBeNull();
    expect(dropTargetIn([$("bad"), $("col")], isBoardStatus, null)).toBeNull();
    root.remove();
  });
});
