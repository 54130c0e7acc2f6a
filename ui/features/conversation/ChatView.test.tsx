import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ChatMessage, VoiceConversation } from "../voice";
import { ChatView } from "./ChatPanel";
import { setNudgeAnswerState } from "./nudgeAnswerState";
import { noteNudgeAnswer, setNudgeQuestion, setNudgeQuestions } from "./nudgeQuestion";
import { setTimeZoneChoice } from "./timeZoneChoice";

function conversation(over: Partial<VoiceConversation> = {}): VoiceConversation {
  return {
    status: "idle",
    messages: [],
    liveTranscript: "",
    liveReply: "",
    error: null,
    hasOlder: false,
    loadingOlder: false,
    startRecording: vi.fn(),
    stopRecording: vi.fn(),
    sendText: vi.fn(async () => ({ sent: true as const })),
    loadOlder: vi.fn(),
    ...over,
  };
}

let nextId = 1;
const msg = (role: string, text: string, createdAt = "2026-03-02T18:30:00Z"): ChatMessage => ({
  id: `m${nextId++}`,
  role,
  text,
  createdAt,
});

// A nudge as the server sends it: the kind as a field, and the text with its tag.
const nudge = (kind: string, body: string): ChatMessage => ({
  ...msg("assistant", `[Nudge — ${kind}] ${body}`),
  nudgeKind: kind,
});

const SIDE_TASK_BODY = "Reply to **Dana** about [the invoice](https://x.test/i)";
const SIDE_TASK = `[Nudge — side_task] ${SIDE_TASK_BODY}`;

describe("messages", () => {
  test("a coach message with a nudge kind is a nudge card; the same text from the user is a bubble", () => {
    render(
      <ChatView
        visible
        conversation={conversation({
          messages: [msg("user", SIDE_TASK), nudge("side_task", SIDE_TASK_BODY)],
        })}
      />,
    );
    const userBubble = document.querySelector('[data-role="user"]')!;
    expect(userBubble.textContent).toContain("[Nudge — side_task]");
    expect(screen.getByText("Side task")).toBeTruthy();
    expect(document.querySelectorAll('[data-role="assistant"]')).toHaveLength(0);
  });

  test.each([
    ["in the nudge format", SIDE_TASK],
    ["with a space before the tag", " " + SIDE_TASK],
  ])("a coach message %s but without a nudge kind is an ordinary reply", (_name, text) => {
    render(
      <ChatView visible conversation={conversation({ messages: [msg("assistant", text)] })} />,
    );
    expect(screen.queryByText("Side task")).toBeNull();
    expect(document.querySelector('[data-role="assistant"]')).toBeTruthy();
  });

  test("the latest nudge is unfolded without a fold button; older ones fold and unfold", async () => {
    const user = userEvent.setup();
    render(
      <ChatView
        visible
        conversation={conversation({
          messages: [nudge("side_task", SIDE_TASK_BODY), nudge("welcome_back", "Good to see you")],
        })}
      />,
    );
    const folded = screen.getByTitle("Reply to Dana about the invoice");
    expect(folded.tagName).toBe("BUTTON");
    expect(within(folded).getByText("Reply to Dana about the invoice")).toBeTruthy();
    expect(screen.queryAllByRole("button", { name: "Fold this nudge" })).toHaveLength(0);

    await user.click(folded);
    const fold = screen.getByRole("button", { name: "Fold this nudge" });
    expect(fold.getAttribute("title")).toBe("Fold");
    expect(screen.getByRole("link", { name: "the invoice" }).getAttribute("href")).toBe(
      "https://x.test/i",
    );
    await user.click(fold);
    expect(screen.getByTitle("Reply to Dana about the invoice")).toBeTruthy();
  });

  test("a live transcript takes the latest place, so the last nudge folds", () => {
    const messages = [nudge("idle_reminder", "Back at it?")];
    const { rerender } = render(<ChatView visible conversation={conversation({ messages })} />);
    expect(screen.queryByTitle("Back at it?")).toBeNull();
    rerender(<ChatView visible conversation={conversation({ messages, liveTranscript: "yes" })} />);
    expect(screen.getByTitle("Back at it?").tagName).toBe("BUTTON");
  });

  test("the answer line follows the nudge answer state on the latest side-task card", () => {
    render(
      <ChatView
        visible
        conversation={conversation({ messages: [nudge("side_task", SIDE_TASK_BODY)] })}
      />,
    );
    expect(screen.queryByText("Listening for your answer…")).toBeNull();
    act(() => setNudgeAnswerState("listening"));
    expect(screen.getByText("Listening for your answer…")).toBeTruthy();
    act(() => setNudgeAnswerState("sending"));
    expect(screen.getByText("Got it, one moment…")).toBeTruthy();
    act(() => setNudgeAnswerState("idle"));
    expect(screen.queryByText("Got it, one moment…")).toBeNull();
  });

  test("coach markdown drops unsafe addresses, keeps relative ones and shows HTML as text", () => {
    const text =
      "[bad](javascript:alert(1)) [rel](/tasks) [hash](#top) <b>bold?</b>\n\n| a | b |\n|---|---|\n| 1 | 2 |";
    render(
      <ChatView visible conversation={conversation({ messages: [msg("assistant", text)] })} />,
    );
    expect(screen.getByText("bad").getAttribute("href") ?? "").toBe("");
    expect(screen.getByText("rel").getAttribute("href")).toBe("/tasks");
    expect(screen.getByText("hash").getAttribute("href")).toBe("#top");
    expect(screen.getByText("rel").getAttribute("target")).toBe("_blank");
    expect(screen.getByText("rel").getAttribute("rel")).toContain("noreferrer");
    expect(document.querySelector(".pl-md b")).toBeNull();
    expect(document.querySelector(".pl-md")!.textContent).toContain("<b>bold?</b>");
    expect(document.querySelector(".pl-md table")).toBeTruthy();
  });

  test("times show in Kolkata time; unreadable times show nothing", () => {
    render(
      <ChatView
        visible
        conversation={conversation({
          messages: [msg("assistant", "Hi", "2026-03-02T18:30:00Z"), msg("user", "Yo", "garbage")],
        })}
      />,
    );
    const times = [...document.querySelectorAll(".pl-msg-time")].map((t) =>
      t.textContent!.replace(/\s/g, " "),
    );
    expect(times).toEqual(["12:00 am IST"]);
    expect(document.querySelector(".pl-msg-time")!.getAttribute("title")).toBe(
      "India Standard Time",
    );
  });

  test("times follow the computer's zone once the user chooses it, and back", () => {
    vi.stubEnv("TZ", "America/New_York");
    try {
      render(
        <ChatView
          visible
          conversation={conversation({
            messages: [msg("assistant", "Hi", "2026-03-02T18:30:00Z")],
          })}
        />,
      );
      const shown = () => document.querySelector(".pl-msg-time")!;
      act(() => setTimeZoneChoice("computer"));
      expect(shown().textContent!.replace(/\s/g, " ")).toBe("1:30 pm EST");
      expect(shown().getAttribute("title")).toBe("Eastern Standard Time");
      act(() => setTimeZoneChoice("fixed"));
      expect(shown().textContent!.replace(/\s/g, " ")).toBe("12:00 am IST");
    } finally {
      setTimeZoneChoice("fixed");
      vi.unstubAllEnvs();
    }
  });

  test.each([
    ["a language model", "model", "AI", "Written by an AI model — it can be wrong"],
    ["the built-in rules", "rules", "Auto", "Written by Perlune's built-in rules, not an AI model"],
    ["an engine the server did not name", null, null, null],
  ])("a reply and a nudge written by %s are tagged by it", (_n, engine, tag, title) => {
    render(
      <ChatView
        visible
        conversation={conversation({
          messages: [
            { ...msg("user", "file it"), engine },
            { ...msg("assistant", "Filed it."), engine },
            { ...nudge("welcome_back", "Good to see you"), engine },
          ],
        })}
      />,
    );
    const tags = [...document.querySelectorAll(".pl-ai-tag")];
    expect(tags.map((t) => [t.textContent, t.getAttribute("title")])).toEqual(
      tag
        ? [
            [tag, title],
            [tag, title],
          ]
        : [],
    );
  });

  test("live texts, the waiting line and the error show at the end of the list", () => {
    const { rerender } = render(
      <ChatView visible conversation={conversation({ status: "sending" })} />,
    );
    expect(screen.getByText("Listening back...")).toBeTruthy();
    expect(screen.getByText("Type a message or tap the microphone to speak.")).toBeTruthy();
    rerender(
      <ChatView
        visible
        conversation={conversation({
          status: "sending",
          liveTranscript: "remind me",
          liveReply: "On it",
          error: "Something broke",
        })}
      />,
    );
    expect(screen.queryByText("Listening back...")).toBeNull();
    expect(screen.getByText("remind me")).toBeTruthy();
    expect(screen.getByText("On it")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("Something broke");
    // Live coach text has no report control: it is not stored yet.
    expect(screen.queryByRole("button", { name: "Report this response" })).toBeNull();
  });
});

describe("a message's extras: who wrote it and Report", () => {
  const reports = () => screen.getAllByRole("button", { name: "Report this response" });
  const tabStops = () => reports().filter((b) => b.tabIndex === 0);

  function threeReplies() {
    render(
      <ChatView
        visible
        conversation={conversation({
          messages: [
            { ...msg("assistant", "First reply."), engine: "rules" },
            msg("user", "and then?"),
            { ...msg("assistant", "Second reply."), engine: "rules" },
            { ...nudge("welcome_back", "Good to see you"), engine: "model" },
          ],
        })}
      />,
    );
  }

  test("are shown on hover or focus of their message, which a tap can focus", () => {
    threeReplies();
    const extras = [...document.querySelectorAll(".pl-ai-tag"), ...reports()];
    expect(extras).toHaveLength(6);
    for (const el of extras) {
      expect(el.classList.contains("pl-reveal")).toBe(true);
      const message = el.closest<HTMLElement>(".pl-msg, .pl-nudge-wrap");
      expect(message?.tabIndex).toBe(-1);
    }
    // A report button is an icon with room for a finger, not the word "Report".
    for (const button of reports()) {
      expect(button.className).toContain("pl-report-icon");
      expect(button.textContent).toBe("");
    }
  });

  test("are one Tab stop for the whole list, the newest first, walked with the arrow keys", async () => {
    const user = userEvent.setup();
    threeReplies();
    expect(tabStops()).toEqual([reports()[2]]);

    reports()[2].focus();
    await user.keyboard("{ArrowUp}");
    expect(document.activeElement).toBe(reports()[1]);
    expect(tabStops()).toEqual([reports()[1]]);
    await user.keyboard("{Home}");
    expect(document.activeElement).toBe(reports()[0]);
    await user.keyboard("{ArrowDown}");
    expect(document.activeElement).toBe(reports()[1]);

    // Opening a report form and cancelling it leaves still exactly one stop.
    await user.click(reports()[1]);
    expect(reports()).toHaveLength(2);
    expect(tabStops()).toHaveLength(1);
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(reports()).toHaveLength(3);
    expect(tabStops()).toHaveLength(1);
  });
});

describe("load earlier messages", () => {
  test("keeps the messages on screen where they were", async () => {
    const user = userEvent.setup();
    const newer = [msg("user", "three"), msg("assistant", "four")];
    const base = conversation({ messages: newer, hasOlder: true });
    const { rerender } = render(<ChatView visible conversation={base} />);
    const list = screen.getByRole("log");
    let height = 400;
    Object.defineProperty(list, "scrollHeight", { get: () => height, configurable: true });
    list.scrollTop = 120;

    await user.click(screen.getByRole("button", { name: "Load earlier messages" }));
    expect(base.loadOlder).toHaveBeenCalledTimes(1);
    rerender(<ChatView visible conversation={{ ...base, loadingOlder: true }} />);
    expect((screen.getByRole("button", { name: "Loading..." }) as HTMLButtonElement).disabled).toBe(
      true,
    );

    height = 650;
    rerender(
      <ChatView
        visible
        conversation={{
          ...base,
          messages: [msg("user", "one"), msg("assistant", "two"), ...newer],
          hasOlder: false,
        }}
      />,
    );
    expect(list.scrollTop).toBe(370);
  });
});

describe("following the newest message", () => {
  const [y, z, a, b, c, d, e, f] = ["y", "z", "a", "b", "c", "d", "e", "f"].map((t) =>
    msg("user", t),
  );
  test.each([
    ["a new exchange refetched into full pages (same count)", [c, d, e, f], true],
    ["one more message", [a, b, c, d, e], true],
    ["older messages put on top by a refetch", [y, z, a, b, c, d], false],
    ["the same messages again", [a, b, c, d], false],
  ])("%s", (_name, next, scrolls) => {
    const base = conversation({ messages: [a, b, c, d] });
    const { rerender } = render(<ChatView visible conversation={base} />);
    const list = screen.getByRole("log");
    const scrollTo = vi.fn();
    list.scrollTo = scrollTo as typeof list.scrollTo;
    rerender(<ChatView visible conversation={{ ...base, messages: next }} />);
    expect(scrollTo.mock.calls).toEqual(scrolls ? [[{ top: 0, behavior: "smooth" }]] : []);
  });
});

describe("input", () => {
  test("Enter sends the text and empties the box; Shift+Enter does not send", async () => {
    const user = userEvent.setup();
    const c = conversation();
    render(<ChatView visible conversation={c} />);
    const box = screen.getByPlaceholderText("Type a message...") as HTMLTextAreaElement;
    const send = screen.getByRole("button", { name: "Send message" }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    await user.type(box, "   ");
    expect(send.disabled).toBe(true);
    await user.type(box, "plan{Shift>}{Enter}{/Shift}more");
    expect(c.sendText).not.toHaveBeenCalled();
    await user.type(box, "{Enter}");
    expect(c.sendText).toHaveBeenCalledWith("   plan\nmore");
    expect(box.value).toBe("");
  });

  test.each([
    [
      "a message over the limit",
      "That message is too long to send — shorten it and try again.",
      false,
    ],
    ["an unavailable coach", "The coach can't answer right now — try again in a moment.", false],
    ["a network failure", "Can't reach the Perlune server", true],
  ])(
    "after %s the draft stays with its reason and can be sent again",
    async (_name, reason, unreachable) => {
      const user = userEvent.setup();
      const sendText = vi
        .fn<VoiceConversation["sendText"]>()
        .mockResolvedValueOnce({ sent: false, failure: { reason, unreachable } })
        .mockResolvedValueOnce({ sent: true });
      render(<ChatView visible conversation={conversation({ sendText })} />);
      const box = screen.getByRole("textbox", { name: "Message" }) as HTMLTextAreaElement;
      await user.type(box, "book the venue{Enter}");

      expect(box.value).toBe("book the venue");
      expect(screen.getByRole("alert").textContent).toBe(reason);
      await user.click(screen.getByRole("button", { name: "Send message" }));
      expect(sendText).toHaveBeenLastCalledWith("book the venue");
      expect(box.value).toBe("");
      expect(screen.queryByRole("alert")).toBeNull();
    },
  );

  test("a message that could not reach the server is marked not sent and retried with one click", async () => {
    const user = userEvent.setup();
    const sendText = vi
      .fn<VoiceConversation["sendText"]>()
      .mockResolvedValueOnce({
        sent: false,
        failure: { reason: "Can't reach the Perlune server", unreachable: true },
      })
      .mockResolvedValueOnce({ sent: true });
    render(<ChatView visible conversation={conversation({ sendText })} />);
    const box = screen.getByRole("textbox", { name: "Message" }) as HTMLTextAreaElement;
    await user.type(box, "book the venue{Enter}");

    expect(document.querySelector(".pl-typing-unsent")?.textContent).toBe("Not sent — Retry");
    expect(screen.getByRole("alert").textContent).toBe("Can't reach the Perlune server");
    await user.click(screen.getByRole("button", { name: "Retry" }));
    expect(sendText).toHaveBeenCalledTimes(2);
    expect(sendText).toHaveBeenLastCalledWith("book the venue");
    expect(box.value).toBe("");
    expect(screen.queryByText(/Not sent/)).toBeNull();
  });

  test("a server that answered with an error offers no 'Not sent' retry", async () => {
    const user = userEvent.setup();
    const sendText = vi.fn<VoiceConversation["sendText"]>().mockResolvedValue({
      sent: false,
      failure: {
        reason: "The coach can't answer right now — try again in a moment.",
        unreachable: false,
      },
    });
    render(<ChatView visible conversation={conversation({ sendText })} />);
    await user.type(screen.getByRole("textbox", { name: "Message" }), "hi{Enter}");
    expect(screen.getByRole("alert")).toBeTruthy();
    expect(screen.queryByText(/Not sent/)).toBeNull();
  });

  test.each([
    ["far from the limit", 3599, null, null],
    ["near the limit", 3600, "3600 / 4000", null],
    ["at the limit, spaces around not counted", 4000, "4000 / 4000", null],
    ["one over", 4001, "4001 / 4000", "Too long to send — remove 1 character."],
    ["fifty over", 4050, "4050 / 4000", "Too long to send — remove 50 characters."],
  ])("a message %s", async (_name, length, counter, note) => {
    const c = conversation();
    render(<ChatView visible conversation={c} />);
    const box = screen.getByRole("textbox", { name: "Message" });
    // A character outside the BMP counts once, as the server counts it.
    fireEvent.change(box, {
      target: { value: `  ${"😀".repeat(10)}${"a".repeat(length - 10)}\n` },
    });
    expect(document.querySelector(".pl-typing-count")?.textContent ?? null).toBe(counter);
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(note);
    const send = screen.getByRole("button", { name: "Send message" }) as HTMLButtonElement;
    expect(send.disabled).toBe(note !== null);
    fireEvent.keyDown(box, { key: "Enter" });
    expect(c.sendText).toHaveBeenCalledTimes(note === null ? 1 : 0);
  });

  test.each([
    ["idle", "Tap to talk", "Type a message...", false],
    ["recording", "Tap to stop", "Listening... tap to stop", true],
    ["sending", "Thinking...", "Thinking...", true],
    ["playing", "Playing response...", "Playing response...", true],
  ] as const)("status %s labels the controls", (status, micLabel, placeholder, boxDisabled) => {
    render(<ChatView visible conversation={conversation({ status })} />);
    const mic = screen.getByRole("button", { name: micLabel });
    expect(mic.getAttribute("title")).toBe(micLabel);
    expect(mic.getAttribute("data-tour")).toBe("talk");
    expect(mic.getAttribute("aria-pressed")).toBe(String(status === "recording"));
    expect((mic as HTMLButtonElement).disabled).toBe(status === "sending" || status === "playing");
    const box = screen.getByPlaceholderText(placeholder) as HTMLTextAreaElement;
    expect(box.disabled).toBe(boxDisabled);
  });

  test("the microphone starts when idle and stops when recording", async () => {
    const user = userEvent.setup();
    const idle = conversation();
    const { rerender } = render(<ChatView visible conversation={idle} />);
    await user.click(screen.getByRole("button", { name: "Tap to talk" }));
    expect(idle.startRecording).toHaveBeenCalledTimes(1);
    const recording = conversation({ status: "recording" });
    rerender(<ChatView visible conversation={recording} />);
    await user.click(screen.getByRole("button", { name: "Tap to stop" }));
    expect(recording.stopRecording).toHaveBeenCalledTimes(1);
    expect(recording.startRecording).not.toHaveBeenCalled();
  });

  test("the message list is the nudges tour anchor", () => {
    render(<ChatView visible conversation={conversation()} />);
    expect(screen.getByRole("log").getAttribute("data-tour")).toBe("nudges");
    void fireEvent;
  });
});

describe("an empty conversation", () => {
  test("offers things to say; picking one puts it in the box to edit or send", async () => {
    const user = userEvent.setup();
    const sendText = vi.fn(async () => ({ sent: true as const }));
    render(<ChatView visible conversation={conversation({ sendText })} />);
    const tries = screen.getByRole("list", { name: "Things to try" });
    await user.click(within(tries).getByRole("button", { name: "What's next?" }));
    const box = screen.getByRole("textbox", { name: "Message" }) as HTMLTextAreaElement;
    expect(box.value).toBe("What's next?");
    expect(document.activeElement).toBe(box);
    expect(sendText).not.toHaveBeenCalled();
    expect(screen.getByText(/What you say becomes tasks and goals on your board/)).toBeTruthy();

    await user.click(
      within(tries).getByRole("button", { name: "Remind me to send the invoice by Friday" }),
    );
    expect(box.value).toBe("Remind me to send the invoice by Friday");
  });
});

describe("answering a reminder", () => {
  const BODY = "Reminder: **Call the plumber**";
  afterEach(() => setNudgeQuestion(null));

  test.each([
    ["Done", "done", "Marked done."],
    ["In 10 minutes", "in_10_minutes", "I'll remind you again in 10 minutes."],
    ["Tomorrow", "tomorrow", "I'll remind you again tomorrow."],
  ])("%s answers %s and says so on the card", async (button, choice, done) => {
    const user = userEvent.setup();
    const answer = vi.fn(async () => {});
    const body = `${BODY} ${choice}`;
    setNudgeQuestion({ body, kind: "reminder", answer });
    render(
      <ChatView visible conversation={conversation({ messages: [nudge("reminder", body)] })} />,
    );
    expect(screen.queryByRole("button", { name: "Start it" })).toBeNull();
    await user.click(screen.getByRole("button", { name: button }));
    expect(answer).toHaveBeenCalledWith(choice);
    expect(await screen.findByText(done)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Tomorrow" })).toBeNull();
  });

  test("a typed yes under a reminder is an ordinary message", async () => {
    const user = userEvent.setup();
    const answer = vi.fn(async () => {});
    const sendText = vi.fn(async () => ({ sent: true as const }));
    setNudgeQuestion({ body: BODY, kind: "reminder", answer });
    render(
      <ChatView
        visible
        conversation={conversation({ sendText, messages: [nudge("reminder", BODY)] })}
      />,
    );
    await user.type(screen.getByRole("textbox", { name: "Message" }), "yes{Enter}");
    expect(sendText).toHaveBeenCalledWith("yes");
    expect(answer).not.toHaveBeenCalled();
  });

  test("a failed answer keeps the choices and says so", async () => {
    const user = userEvent.setup();
    const answer = vi.fn(async () => {
      throw new Error("offline");
    });
    setNudgeQuestion({ body: BODY, kind: "reminder", answer });
    render(
      <ChatView visible conversation={conversation({ messages: [nudge("reminder", BODY)] })} />,
    );
    await user.click(screen.getByRole("button", { name: "Done" }));
    expect(await screen.findByText("Couldn't answer — try again.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "In 10 minutes" })).toBeTruthy();
  });
});

describe("answering a side task nudge without speaking", () => {
  const BODY = "Looks like you're working on **the invoice**. Want me to move it to In Progress?";
  afterEach(() => setNudgeQuestion(null));

  test.each([
    ["typed", "Yes!", "yes", "Moved to In Progress."],
    ["typed", "not now", "no", "Okay — not now."],
    ["pressed", "Start it", "yes", "Moved to In Progress."],
    ["pressed", "Not now", "no", "Okay — not now."],
  ])("%s %s answers %s and says so on the card", async (how, input, choice, done) => {
    const user = userEvent.setup();
    const answer = vi.fn(async () => {});
    const sendText = vi.fn(async () => ({ sent: true as const }));
    setNudgeQuestion({ body: BODY + how + input, answer });
    render(
      <ChatView
        visible
        conversation={conversation({
          sendText,
          messages: [nudge("side_task", BODY + how + input)],
        })}
      />,
    );
    if (how === "typed") {
      await user.type(screen.getByRole("textbox", { name: "Message" }), `${input}{Enter}`);
    } else {
      await user.click(screen.getByRole("button", { name: input }));
    }
    expect(answer).toHaveBeenCalledWith(choice);
    expect(sendText).not.toHaveBeenCalled();
    expect(await screen.findByText(done)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Start it" })).toBeNull();
  });

  test("its answers stay, unfolded, under newer messages until answered or withdrawn", async () => {
    const user = userEvent.setup();
    const answer = vi.fn(async () => {});
    const body = BODY + " (stays)";
    const later = [
      nudge("side_task", body),
      nudge("focus_encouragement", "Nice run of focus"),
      msg("assistant", "Anything else?"),
    ];
    const reminderBody = "Reminder: **Call the plumber** (stays)";
    setNudgeQuestions([
      { body, answer },
      { body: reminderBody, kind: "reminder", answer: async () => {} },
    ]);
    const { rerender } = render(
      <ChatView
        visible
        conversation={conversation({ messages: [nudge("reminder", reminderBody), ...later] })}
      />,
    );
    // Neither is the newest, and both still show their answers.
    expect(screen.getByRole("button", { name: "Start it" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Tomorrow" })).toBeTruthy();
    // The nudge that asks nothing folds as before.
    expect(screen.getByTitle("Nice run of focus").tagName).toBe("BUTTON");

    await user.click(screen.getByRole("button", { name: "Start it" }));
    expect(answer).toHaveBeenCalledWith("yes");
    expect(await screen.findByText("Moved to In Progress.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Start it" })).toBeNull();

    // The server stops listing the reminder: its answers go, and its card folds.
    act(() => setNudgeQuestions([]));
    rerender(
      <ChatView
        visible
        conversation={conversation({ messages: [nudge("reminder", reminderBody), ...later] })}
      />,
    );
    expect(screen.queryByRole("button", { name: "Tomorrow" })).toBeNull();
    expect(screen.getByTitle("Reminder: Call the plumber (stays)").tagName).toBe("BUTTON");
  });

  test.each([
    ["yes", "Moved to In Progress."],
    ["no", "Okay — not now."],
  ] as const)("a spoken %s is said on the card", (choice, done) => {
    const body = `${BODY} (spoken ${choice})`;
    setNudgeQuestion({ body, answer: async () => {} });
    render(
      <ChatView visible conversation={conversation({ messages: [nudge("side_task", body)] })} />,
    );
    expect(screen.getByRole("button", { name: "Not now" })).toBeTruthy();
    act(() => {
      noteNudgeAnswer(body, choice);
      setNudgeQuestion(null);
    });
    expect(screen.getByRole("status").textContent).toBe(done);
    expect(screen.queryByRole("button", { name: "Not now" })).toBeNull();
  });

  test("a yes is an ordinary message when the nudge is not the newest, or has no open question", async () => {
    const user = userEvent.setup();
    const answer = vi.fn(async () => {});
    const sendText = vi.fn(async () => ({ sent: true as const }));
    setNudgeQuestion({ body: BODY, answer });
    const { rerender } = render(
      <ChatView
        visible
        conversation={conversation({
          sendText,
          messages: [nudge("side_task", BODY), msg("assistant", "Anything else?")],
        })}
      />,
    );
    await user.type(screen.getByRole("textbox", { name: "Message" }), "yes{Enter}");
    setNudgeQuestion(null);
    rerender(
      <ChatView
        visible
        conversation={conversation({ sendText, messages: [nudge("side_task", BODY)] })}
      />,
    );
    await user.type(screen.getByRole("textbox", { name: "Message" }), "yes{Enter}");
    expect(sendText.mock.calls).toEqual([["yes"], ["yes"]]);
    expect(answer).not.toHaveBeenCalled();
  });
});
