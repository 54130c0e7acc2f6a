/*
 * Checks the native side of the bridge in three layers: parsing a message and encoding its reply,
 * checking arguments against a command's declaration, and dispatching to commands and host
 * facilities under the window's grants. The first two are plain function calls. The dispatch tests
 * share a fixture with a small command table, a runtime and a fake platform whose queued
 * main-thread work runs when the test drains it. Counters and thread ids in the fixture show
 * whether a body ran and on which thread.
 */
#include "host/bridge.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "host/app_core.hpp"
#include "host/facilities.hpp"
#include "host/runtime.hpp"
#include "host/testing/fake_platform.hpp"

namespace perlune::host::bridge {
namespace {

using nlohmann::json;

TEST(BridgeMessages, AcceptsOnlyWellFormedMessagesWithTheToken) {
  const std::string token = "s3cret";
  auto ok = parse_request(
      R"({"token":"s3cret","id":7,"kind":"invoke","name":"get_api_config","args":{"a":1}})", token);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->id, 7u);
  EXPECT_EQ(ok->kind, Request::Kind::Invoke);
  EXPECT_EQ(ok->name, "get_api_config");
  EXPECT_EQ(ok->args, json({{"a", 1}}));

  auto no_args =
      parse_request(R"({"token":"s3cret","id":1,"kind":"host","name":"os.info"})", token);
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->kind, Request::Kind::Host);
  // Left-out args come back as an object, not null, so a body can look members up without a
  // special case.
  EXPECT_TRUE(no_args->args.is_object());

  const char* rejected[] = {
      "not json",
      "[1,2]",
      R"({"id":1,"kind":"invoke","name":"x"})",                     // no token
      R"({"token":"wrong","id":1,"kind":"invoke","name":"x"})",     // wrong token
      R"({"token":"s3cret","id":-1,"kind":"invoke","name":"x"})",   // bad id
      R"({"token":"s3cret","id":"1","kind":"invoke","name":"x"})",  // id not a number
      R"({"token":"s3cret","id":1,"kind":"eval","name":"x"})",      // unknown kind
      R"({"token":"s3cret","id":1,"kind":"invoke","name":5})",      // name not a string
  };
  // The expected token is the same for each text, so a text fails for its own defect.
  for (const char* text : rejected) EXPECT_FALSE(parse_request(text, token)) << text;
  // Without a configured token nothing is accepted.
  EXPECT_FALSE(parse_request(R"({"token":"","id":1,"kind":"invoke","name":"x"})", ""));
}

// Wraps a 1 in `levels` arrays: nested(2) gives [[1]]. The result is valid JSON, so what the tests
// see comes from its depth and not from its syntax.
std::string nested(size_t levels) {
  return std::string(levels, '[') + "1" + std::string(levels, ']');
}

// The message object is one level, args a second, so an argument's value may
// nest kMaxNesting - 2 levels; anything deeper is dropped while parsing and
// the call is marked, however deep it goes.
TEST(BridgeMessages, DeeplyNestedArgumentsAreMarkedNotBuilt) {
  // Leaves the message object open; each case adds its args and the closing brace.
  const std::string head = R"({"token":"t","id":3,"kind":"invoke","name":"save_export",)";
  struct Case {
    std::string args;
    std::optional<std::string> too_deep;
  };
  // The error text in the dispatch test puts the limit at 32 levels, so a value may nest 30 and is
  // marked at 31.
  const size_t allowed = kMaxNesting - 2;
  // The first two cases sit on either side of the limit. The mark names the top-level argument
  // that holds the deep value, so it is `x` even when the depth begins at `x.y`, and `args` when
  // args itself is too deep.
  const Case cases[] = {
      {R"({"fileName":)" + nested(allowed) + "}", std::nullopt},
      {R"({"fileName":)" + nested(allowed + 1) + "}", "fileName"},
      {R"({"fileName":"a.json","contents":)" + nested(100000) + "}", "contents"},
      {R"({"x":{"y":)" + nested(100000) + "}}", "x"},
      {nested(100000), "args"},
  };
  for (const auto& c : cases) {
    auto r = parse_request(head + R"("args":)" + c.args + "}", "t");
    // A marked message still parses: its id and name survive, so the waiting call can be answered
    // with an error instead of being left open.
    ASSERT_TRUE(r) << c.args.substr(0, 40) << ": " << r.error();
    EXPECT_EQ(r->id, 3u);
    EXPECT_EQ(r->name, "save_export");
    EXPECT_EQ(r->too_deep, c.too_deep) << c.args.substr(0, 40);
  }
  // Depth elsewhere in the message: still parsed without building it.
  auto elsewhere = parse_request(
      R"({"token":"t","id":4,"kind":"invoke","name":"x","extra":)" + nested(100000) + "}", "t");
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  // Depth in a member that is not an argument marks the call as well, under that member's name.
  EXPECT_EQ(elsewhere->too_deep, "extra");
  // A wrong token wins over the depth mark: the message is rejected outright, not returned as a
  // marked request.
  EXPECT_FALSE(parse_request(
      R"({"token":"wrong","id":1,"kind":"invoke","name":"x","args":)" + nested(100000) + "}", "t"));
}

TEST(BridgeMessages, RepliesCarryTheCallId) {
  // A success carries `value` and a failure carries `error`, with `ok` telling the page which one
  // to read.
  EXPECT_EQ(json::parse(encode_reply(4, json{{"x", true}})),
            json({{"id", 4}, {"ok", true}, {"value", {{"x", true}}}}));
  EXPECT_EQ(json::parse(encode_reply(5, Result<json>(fail("boom")))),
            json({{"id", 5}, {"ok", false}, {"error", "boom"}}));
  // Invalid UTF-8 from a command must not throw while encoding.
  EXPECT_NO_THROW((void)encode_reply(6, json(std::string("\xff\xfe"))));
}

TEST(BridgeArguments, ChecksPresenceAndTypeAndIgnoresExtras) {
  // Neither command has a body: `check_args` works from the declaration and the arguments, and
  // nothing runs here.
  Command cmd{"save_export",
              {{"fileName", ArgType::String}, {"contents", ArgType::String}},
              false,
              nullptr};
  // Covers the four argument types that `cmd` leaves out.
  Command typed{"t",
                {{"b", ArgType::Boolean},
                 {"n", ArgType::Number},
                 {"o", ArgType::Object},
                 {"a", ArgType::Array}},
                false,
                nullptr};
  struct Case {
    const Command* command;
    json args;
    std::string error;  // empty: accepted
  };
  // Each rejected case has one thing wrong, and the error names the argument concerned. A null
  // counts as a wrong type, not as a missing key. When args is not an object at all, the error
  // falls on the first declared argument, here `fileName`.
  const Case cases[] = {
      {&cmd, {{"fileName", "a.json"}, {"contents", ""}}, ""},
      {&cmd, {{"fileName", "a.json"}, {"contents", ""}, {"extra", 1}}, ""},
      {&cmd,
       {{"contents", ""}},
       "invalid args `fileName` for command `save_export`: missing required key fileName"},
      {&cmd,
       {{"fileName", 3}, {"contents", ""}},
       "invalid args `fileName` for command `save_export`: expected a string, got a number"},
      {&cmd,
       {{"fileName", "a"}, {"contents", nullptr}},
       "invalid args `contents` for command `save_export`: expected a string, got null"},
      {&cmd, json::array({1}),
       "invalid args `fileName` for command `save_export`: expected an argument object, got an "
       "array"},
      {&typed, {{"b", false}, {"n", 1.5}, {"o", json::object()}, {"a", json::array()}}, ""},
      {&typed,
       {{"b", "true"}, {"n", 1}, {"o", json::object()}, {"a", json::array()}},
       "invalid args `b` for command `t`: expected a boolean, got a string"},
      {&typed,
       {{"b", true}, {"n", "1"}, {"o", json::object()}, {"a", json::array()}},
       "invalid args `n` for command `t`: expected a number, got a string"},
      {&typed,
       {{"b", true}, {"n", 1}, {"o", json::array()}, {"a", json::array()}},
       "invalid args `o` for command `t`: expected an object, got an array"},
      {&typed,
       {{"b", true}, {"n", 1}, {"o", json::object()}, {"a", json::object()}},
       "invalid args `a` for command `t`: expected an array, got an object"},
  };
  for (const auto& c : cases) {
    auto checked = check_args(*c.command, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.args.dump() << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.args.dump();
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

// Sends requests through a Dispatcher whose commands each show one outcome: an answer, a returned
// failure, an exception and an async run. The command bodies and hooks capture `this`, so they
// must not run after the fixture is gone. Members are destroyed in reverse order, which takes the
// dispatcher down before the links, the platform and the runtime.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    CommandTable table;
    // Echoes its argument and records the caller and the thread, which is how the tests see that
    // the body ran.
    table.push_back({"set_flag",
                     {{"enabled", ArgType::Boolean}},
                     false,
                     [this](const CommandCall& call) -> Result<json> {
                       ++runs;
                       caller = call.window_label;
                       main_thread_ran = std::this_thread::get_id();
                       return json(call.args["enabled"]);
                     }});
    table.push_back(
        {"fails", {}, false, [](const CommandCall&) -> Result<json> { return fail("disk full"); }});
    // Throws where a command would normally return a failure; the tests expect the exception's
    // text as the error.
    table.push_back({"throws", {}, false, [](const CommandCall&) -> Result<json> {
                       throw std::runtime_error("unexpected");
                     }});
    // The `true` makes it async, so the recorded thread must differ from the test's own.
    table.push_back({"slow", {}, true, [this](const CommandCall&) -> Result<json> {
                       worker_ran = std::this_thread::get_id();
                       return json("done");
                     }});
    FacilityHooks hooks;
    hooks.product_name = "Perlune";
    hooks.version = "2.4.1";
    // Kept as a pointer by the facilities, so links set in the middle of a test show up in the
    // next call.
    hooks.deep_links = &links;
    hooks.may_open_url = [](const std::string& url) { return config::url_may_be_opened(url); };
    // Records the URL instead of opening it, so an empty `opened` proves that a refusal came
    // before this hook.
    hooks.open_url = [this](const std::string& url) -> Result<void> {
      opened.push_back(url);
      return {};
    };
    // "main" may call every command, "helper" only set_flag.
    dispatcher.emplace(
        std::move(table), host_facilities(hooks),
        [](std::string_view label, config::Facility f) {
          return config::window_has_grant(label, f);
        },
        [](std::string_view label, std::string_view name) {
          return label == "main" || (label == "helper" && name == "set_flag");
        });
  }

  // Sends one request and waits for its answer. The answer may come within `dispatch` or from
  // queued main-thread work, so the loop drains the queue until the callback has filled `answer`.
  // The optional keeps "no answer yet" apart from a failed result, and the callback may capture it
  // by reference because the function does not return before the callback has run.
  Result<json> call(const std::string& window, Request::Kind kind, const std::string& name,
                    json args = json::object()) {
    std::optional<Result<json>> answer;
    dispatcher->dispatch(app, window, Request{1, kind, name, std::move(args), std::nullopt},
                         [&](Result<json> r) { answer.emplace(std::move(r)); });
    while (!answer) platform->drain(true);
    return std::move(*answer);
  }

  Runtime runtime{2};
  std::shared_ptr<testing::FakePlatform> platform = std::make_shared<testing::FakePlatform>();
  // Members are initialised in the order written, and `app` is built from `platform` and
  // `runtime`, so both must stay above it.
  App app = make_app(platform, Paths{"com.example.test"}, runtime.io());
  DeepLinks links;
  std::vector<std::string> opened;
  std::optional<Dispatcher> dispatcher;
  // Counts runs of `set_flag` alone.
  int runs = 0;
  std::string caller;
  std::thread::id main_thread_ran;
  // Keeps its default value until `slow` has run, which a test uses to show that it did not.
  std::thread::id worker_ran;
};

TEST_F(DispatchTest, CommandsAnswerInGrantedWindowsAndRejectBadCallsWithoutRunning) {
  using K = Request::Kind;
  for (const char* window : {"main", "helper"}) {
    auto r = call(window, K::Invoke, "set_flag", {{"enabled", true}, {"ignored", 1}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json(true));
    EXPECT_EQ(caller, window);
  }
  // One run for each of the two windows. The later checks that this is still 2 prove that refused
  // calls never reached the body.
  EXPECT_EQ(runs, 2);

  // A command outside a window's grants never runs there.
  struct Refusal {
    const char* window;
    const char* name;
  };
  // Covers a command beyond the window's grants as well as labels that have no grants, the empty
  // one included.
  for (const auto& c : {Refusal{"helper", "fails"}, Refusal{"helper", "slow"},
                        Refusal{"window-names", "set_flag"}, Refusal{"", "set_flag"}}) {
    auto r = call(c.window, K::Invoke, c.name, {{"enabled", true}});
    ASSERT_FALSE(r) << c.window << " " << c.name;
    EXPECT_EQ(r.error(), std::string(c.name) + " is not allowed in window `" + c.window + "`");
  }
  EXPECT_EQ(runs, 2);
  // A default id belongs to no thread, so `slow` has not run.
  EXPECT_EQ(worker_ran, std::thread::id());

  struct Case {
    std::string name;
    json args;
    std::string error;
  };
  // Sent from "main", which may call every command, so these errors come from the lookup, the
  // arguments or the body and not from the grants. Names are matched with regard to case.
  const Case cases[] = {
      {"nope", json::object(), "command nope not found"},
      {"Set_flag", {{"enabled", true}}, "command Set_flag not found"},
      {"set_flag", json::object(),
       "invalid args `enabled` for command `set_flag`: missing required key enabled"},
      {"set_flag",
       {{"enabled", "yes"}},
       "invalid args `enabled` for command `set_flag`: expected a boolean, got a string"},
      {"fails", json::object(), "disk full"},
      {"throws", json::object(), "unexpected"},
      // Host facility names are not commands.
      {"os.info", json::object(), "command os.info not found"},
  };
  for (const auto& c : cases) {
    auto r = call("main", K::Invoke, c.name, c.args);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(runs, 2);
  // `set_flag` is not async, so its body ran on the test's own thread.
  EXPECT_EQ(main_thread_ran, std::this_thread::get_id());

  // A message nested too deeply is answered with the argument error.
  auto deep =
      parse_request(R"({"token":"t","id":5,"kind":"invoke","name":"set_flag","args":{"enabled":)" +
                        std::string(100000, '[') + std::string(100000, ']') + "}}",
                    "t");
  ASSERT_TRUE(deep) << deep.error();
  std::optional<Result<json>> answer;
  dispatcher->dispatch(app, "main", std::move(*deep),
                       [&](Result<json> r) { answer.emplace(std::move(r)); });
  // Nothing is drained before this check: the argument error is answered within `dispatch` itself.
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(),
            "invalid args `enabled` for command `set_flag`: nested more than 32 levels deep");
  EXPECT_EQ(runs, 2);
}

TEST_F(DispatchTest, AsyncCommandsRunOnAWorkerAndReplyOnTheMainThread) {
  std::optional<Result<json>> answer;
  std::thread::id replied_on;
  dispatcher->dispatch(app, "main",
                       Request{9, Request::Kind::Invoke, "slow", json::object(), std::nullopt},
                       [&](Result<json> r) {
                         replied_on = std::this_thread::get_id();
                         answer.emplace(std::move(r));
                       });
  EXPECT_FALSE(answer.has_value());  // nothing answers before the main thread runs the reply
  while (!answer) platform->drain(true);
  ASSERT_TRUE(*answer);
  EXPECT_EQ(**answer, json("done"));
  // Read only after the reply has come back, when the body that wrote it has finished.
  EXPECT_NE(worker_ran, std::this_thread::get_id());
  EXPECT_EQ(replied_on, std::this_thread::get_id());
}

TEST_F(DispatchTest, HostFacilitiesFollowTheWindowGrants) {
  using K = Request::Kind;
  auto info = call("main", K::Host, "os.info");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["platform"], "linux");
  EXPECT_EQ((*info)["family"], "unix");
  EXPECT_FALSE(info->contains("hostname"));
  EXPECT_EQ(*call("main", K::Host, "app.version"), json("2.4.1"));
  EXPECT_EQ(*call("main", K::Host, "window.label"), json("main"));
  // Having no links gives null, not an empty array.
  EXPECT_EQ(*call("main", K::Host, "deep_link.get_current"), json(nullptr));
  links.set({"quellmark://verify?token=1"});
  EXPECT_EQ(*call("main", K::Host, "deep_link.get_current"),
            json::array({"quellmark://verify?token=1"}));

  for (const char* name :
       {"os.info", "os.platform", "app.version", "deep_link.get_current", "window.label"}) {
    auto refused = call("window-names", K::Host, name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), std::string(name) + " is not allowed in window `window-names`");
  }
  auto refused_exit = call("window-names", K::Host, "process.exit", {{"code", 0}});
  EXPECT_FALSE(refused_exit);
  auto refused_open = call("other", K::Host, "opener.open_url", {{"url", "https://example.org"}});
  EXPECT_FALSE(refused_open);
  // The refusals must also have had no effect: no exit was asked for and no URL reached the hook.
  EXPECT_TRUE(platform->exit_codes.empty());
  EXPECT_TRUE(opened.empty());
  // An unknown facility is reported in the same words as an unknown command.
  EXPECT_EQ(call("main", K::Host, "no.such").error(), "command no.such not found");
}

TEST_F(DispatchTest, OpenUrlOnlyForThePatternAndExitOnlyForValidCodes) {
  using K = Request::Kind;
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://perlune.app/privacy", true},
      {"macappstore://itunes.apple.com/app", false},
      {"mailto:support@perlune.app", true},
      {"mailto:a@b.example?attach=/etc/passwd", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org/x", false},
      {"https://", false},
      {"https://x" + std::string(30000, 'a'), false},
  };
  for (const auto& c : cases) {
    auto r = call("main", K::Host, "opener.open_url", {{"url", c.url}});
    EXPECT_EQ(r.ok(), c.allowed) << c.url.substr(0, 80);
  }
  // Accepted URLs reach the hook unchanged and in order, and the refused ones never get there.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://perlune.app/privacy",
                                              "mailto:support@perlune.app"}));

  // One step outside 0 to 255 on either side, and a fraction, which an unchecked cast would turn
  // into 1.
  for (json code : {json(-1), json(256), json(1.5)}) {
    EXPECT_FALSE(call("main", K::Host, "process.exit", {{"code", code}})) << code;
  }
  EXPECT_TRUE(platform->exit_codes.empty());
  ASSERT_TRUE(call("main", K::Host, "process.exit", {{"code", 0}}));
  EXPECT_EQ(platform->exit_codes, std::vector<int>{0});
}

}  // namespace
}  // namespace perlune::host::bridge
