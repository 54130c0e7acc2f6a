// The conversation and nudge endpoints against the real server binary.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>

#include "server/coach/model/scripted_endpoint.hpp"
#include "server/speech/audio.hpp"
#include "server/speech/test_audio.hpp"
#include "server/tests/server_process.hpp"

namespace perlune::server {
namespace {

using testing::Json;
using testing::ServerProcess;

testing::ServerOptions utc_server() {
  testing::ServerOptions o;
  o.env["PERLUNE_TIME_ZONE"] = "UTC";
  return o;
}

// The next given weekday after today (UTC), as the coach resolves it.
std::string next_weekday_iso(unsigned wd) {
  using namespace std::chrono;
  auto today = floor<days>(system_clock::now());
  for (int ahead = 1; ahead <= 7; ++ahead) {
    sys_days d = today + days{ahead};
    if (weekday{d}.c_encoding() == wd) {
      year_month_day ymd{d};
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
      return buf;
    }
  }
  return "";
}

std::string multipart(const std::string& boundary, const std::string& field,
                      const std::string& filename, const std::string& type,
                      const std::string& data) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field +
         "\"; filename=\"" + filename + "\"\r\nContent-Type: " + type + "\r\n\r\n" + data +
         "\r\n--" + boundary + "--\r\n";
}

testing::HttpResponse upload_answer(const ServerProcess& server, const std::string& token,
                                    const std::string& nudge_id, const std::string& audio,
                                    const std::string& field = "file") {
  const std::string boundary = "----perluneboundary7MA4YWxk";
  return server.request("POST", "/nudges/" + nudge_id + "/answer",
                        multipart(boundary, field, "audio.webm", "audio/webm", audio),
                        {{"Authorization", "Bearer " + token},
                         {"Content-Type", "multipart/form-data; boundary=" + boundary}});
}

Json find_task(const ServerProcess& server, const std::string& token, const std::string& title) {
  for (const auto& t : server.get("/tasks", token).json()) {
    if (t["title"] == title) return t;
  }
  return nullptr;
}

TEST(VoiceApi, TypedMessagesChangeThePlanAndArePaged) {
  ServerProcess server(utc_server());
  auto user = testing::sign_up(server, "chat@example.com");
  auto r = server.post("/voice/chat", {{"text", "Remind me to send the invoice by Friday"}},
                       user.access_token);
  ASSERT_EQ(r.status, 200) << r.body;
  Json task = find_task(server, user.access_token, "Send the invoice");
  ASSERT_FALSE(task.is_null());
  EXPECT_EQ(task["due_date"].get<std::string>().substr(0, 10), next_weekday_iso(5));
  EXPECT_EQ(r.json()["reply"].get<std::string>().substr(0, 31), "Added **Send the invoice**, due");

  auto page = server.get("/voice/messages?limit=20", user.access_token).json();
  ASSERT_EQ(page["messages"].size(), 2u);
  EXPECT_EQ(page["messages"][0]["role"], "user");
  EXPECT_EQ(page["messages"][0]["content"], "Remind me to send the invoice by Friday");
  EXPECT_EQ(page["messages"][1]["role"], "assistant");
  EXPECT_EQ(page["has_more"], false);

  // Unclear words change nothing but still get an answer.
  r = server.post("/voice/chat", {{"text", "purple monkey dishwasher"}}, user.access_token);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(server.get("/tasks", user.access_token).json().size(), 1u);

  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(server.post("/voice/chat", {{"text", "what's next"}}, user.access_token).status, 200);
  }
  // 24 messages: the newest 20, oldest first, then the 4 before them.
  page = server.get("/voice/messages?limit=20", user.access_token).json();
  ASSERT_EQ(page["messages"].size(), 20u);
  EXPECT_EQ(page["has_more"], true);
  EXPECT_EQ(page["messages"][19]["role"], "assistant");
  std::string oldest = page["messages"][0]["id"];
  auto older = server.get("/voice/messages?limit=20&before=" + oldest, user.access_token).json();
  ASSERT_EQ(older["messages"].size(), 4u);
  EXPECT_EQ(older["has_more"], false);
  EXPECT_EQ(older["messages"][0]["content"], "Remind me to send the invoice by Friday");

  // Someone else sees none of it.
  auto other = testing::sign_up(server, "other@example.com");
  EXPECT_TRUE(server.get("/voice/messages", other.access_token).json()["messages"].empty());
}

TEST(VoiceApi, RefusesBadRequests) {
  ServerProcess server(utc_server());
  auto user = testing::sign_up(server, "bad@example.com");
  struct Case {
    int status;
    testing::HttpResponse response;
  };
  const std::string t = user.access_token;
  for (const auto& c : std::vector<Case>{
           {401, server.get("/voice/messages")},
           {401, server.post("/voice/chat", {{"text", "hi"}})},
           {422, server.get("/voice/messages?limit=0", t)},
           {422, server.get("/voice/messages?limit=abc", t)},
           {422, server.get("/voice/messages?limit=1000", t)},
           {422, server.post("/voice/chat", {{"text", "   "}}, t)},
           {422, server.post("/voice/chat", {{"words", "hi"}}, t)},
           {422, server.post("/voice/chat", {{"text", std::string(5000, 'a')}}, t)},
           {404, server.post("/nudges/nope/speak", Json::object(), t)},
           {404, upload_answer(server, t, "nope", "x")},
       }) {
    EXPECT_EQ(c.response.status, c.status) << c.response.body;
    if (c.status != 401) {
      EXPECT_TRUE(c.response.json()["detail"].is_string()) << c.response.body;
    }
  }
  EXPECT_TRUE(server.get("/voice/messages", t).json()["messages"].empty());
}

TEST(NudgeApi, ASideTaskNudgeIsListedSpokenAndAnsweredYes) {
  ServerProcess server(utc_server());
  auto user = testing::sign_up(server, "nudge@example.com");
  const std::string& t = user.access_token;
  std::string id = testing::raise_side_task(server, user);
  ASSERT_FALSE(id.empty());
  auto pending = server.get("/nudges/pending", t).json();
  ASSERT_EQ(pending.size(), 1u);
  Json invoice = find_task(server, t, "Send the invoice");
  EXPECT_EQ(pending[0]["task_id"], invoice["id"]);
  EXPECT_TRUE(pending[0]["responded_at"].is_null());
  // The conversation carries it in the nudge format.
  auto messages = server.get("/voice/messages", t).json()["messages"];
  std::string last = messages.back()["content"];
  EXPECT_EQ(last, "[Nudge \xE2\x80\x94 side_task] " + pending[0]["content"].get<std::string>());

  // Spoken: a WAV of 24 kHz mono speech.
  auto spoken = server.post("/nudges/" + id + "/speak", Json::object(), t);
  ASSERT_EQ(spoken.status, 200) << spoken.body;
  EXPECT_EQ(spoken.json()["audio_format"], "wav");
  std::string b64 = spoken.json()["audio_base64"];
  ASSERT_GT(b64.size(), 1000u);
  EXPECT_EQ(b64.substr(0, 4), "UklG");  // "RIFF"

  // A recording that cannot be read is refused and leaves the nudge open.
  auto bad = upload_answer(server, t, id, "definitely not audio");
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.json()["detail"], "The audio could not be read. Send WebM, Ogg or MP4 audio.");
  EXPECT_EQ(upload_answer(server, t, id, "").status, 422);
  // A recording with no sound in it, or hardly any length, is empty too.
  for (const auto& silent : {speech::Pcm{16000, std::vector<std::int16_t>(16000, 0)},
                             speech::Pcm{16000, std::vector<std::int16_t>(160, 3000)}}) {
    auto empty = upload_answer(server, t, id, speech::testing::encode(silent, "webm"));
    EXPECT_EQ(empty.status, 422) << empty.body;
    EXPECT_EQ(empty.json()["detail"], "The recording is empty.");
  }
  EXPECT_EQ(upload_answer(server, t, id, "x", "other").status, 422);
  EXPECT_EQ(upload_answer(server, t, id, std::string(9 * 1024 * 1024, 'a')).status, 413);
  auto someone_else = testing::sign_up(server, "else@example.com");
  auto yes = speech::decode_audio(speech::testing::spoken_wav("yes"), 16000);
  ASSERT_TRUE(yes);
  std::string yes_webm = speech::testing::encode(*yes, "webm");
  EXPECT_EQ(upload_answer(server, someone_else.access_token, id, yes_webm).status, 404);
  EXPECT_EQ(server.get("/nudges/pending", t).json().size(), 1u);

  auto answered = upload_answer(server, t, id, yes_webm);
  ASSERT_EQ(answered.status, 200) << answered.body;
  EXPECT_EQ(answered.json()["moved"], true);
  EXPECT_EQ(find_task(server, t, "Send the invoice")["status"], "in_progress");
  EXPECT_TRUE(server.get("/nudges/pending", t).json().empty());
  EXPECT_EQ(upload_answer(server, t, id, yes_webm).status, 409);
}

TEST(NudgeApi, ANoLeavesThePlanAlone) {
  ServerProcess server(utc_server());
  auto user = testing::sign_up(server, "no@example.com");
  std::string id = testing::raise_side_task(server, user);
  ASSERT_FALSE(id.empty());
  auto no = speech::decode_audio(speech::testing::spoken_wav("no"), 16000);
  ASSERT_TRUE(no);
  auto answered = upload_answer(server, user.access_token, id, speech::testing::encode(*no, "ogg"));
  ASSERT_EQ(answered.status, 200) << answered.body;
  EXPECT_EQ(answered.json()["moved"], false);
  EXPECT_EQ(find_task(server, user.access_token, "Send the invoice")["status"], "pending");
  EXPECT_TRUE(server.get("/nudges/pending", user.access_token).json().empty());
}

TEST(NudgeApi, SnoozeAndMissingConsentKeepNudgesAway) {
  ServerProcess server(utc_server());
  auto snoozed = testing::sign_up(server, "snooze@example.com");
  ASSERT_EQ(server.send_json("PUT", "/consent", {{"granted", true}}, snoozed.access_token).status,
            200);
  ASSERT_EQ(server.post("/nudges/snooze", {{"minutes", 30}}, snoozed.access_token).status, 204);
  EXPECT_EQ(testing::raise_side_task(server, snoozed), "");
  EXPECT_TRUE(server.get("/nudges/pending", snoozed.access_token).json().empty());

  // Without consent the readings are refused, and nothing is raised.
  auto no_consent = testing::sign_up(server, "noconsent@example.com");
  const std::string& t = no_consent.access_token;
  ASSERT_EQ(server.post("/voice/chat", {{"text", "remind me to send the invoice"}}, t).status, 200);
  Json readings = Json::array({{{"recorded_at", testing::iso_utc(std::chrono::system_clock::now())},
                                {"process_name", "firefox"},
                                {"window_title", "Send the invoice - Gmail"},
                                {"idle_seconds", 1},
                                {"is_locked", false}}});
  EXPECT_EQ(server.post("/activity", {{"readings", readings}}, t).status, 403);
  EXPECT_TRUE(server.get("/nudges/pending", t).json().empty());
}

// GET /engines says what the settings chose, with no more of an address than
// its origin and never a key; each coach reply says which engine wrote it.
TEST(Engines, SaidAsConfiguredAndTaggedOnEachReply) {
  const std::string coach_key = "sk-coach-engines-4412", speech_key = "sk-speech-engines-7781";
  coach::model::testing::ScriptedEndpoint endpoint(
      {{200, coach::model::testing::answer_with({{"create_task", {{"title", "Send the deck"}}}})}});
  const std::string coach_origin = endpoint.base_url();
  struct Case {
    std::map<std::string, std::string> env;
    Json expected;
  } cases[] = {
      {{},
       {{"coach", {{"engine", "rules"}, {"endpoint", nullptr}}},
        {"speech", {{"engine", "local"}, {"endpoint", nullptr}}}}},
      {{{"PERLUNE_COACH_ENGINE", "model"},
        {"PERLUNE_COACH_BASE_URL", coach_origin + "/v1/"},
        {"PERLUNE_COACH_MODEL", "coach-small"},
        {"PERLUNE_COACH_API_KEY", coach_key},
        {"PERLUNE_SPEECH_ENGINE", "remote"},
        {"PERLUNE_SPEECH_BASE_URL", "http://127.0.0.1:9/v1"},
        {"PERLUNE_SPEECH_API_KEY", speech_key}},
       {{"coach", {{"engine", "model"}, {"endpoint", coach_origin}}},
        {"speech", {{"engine", "remote"}, {"endpoint", "http://127.0.0.1:9"}}}}},
  };
  for (auto& c : cases) {
    c.env["PERLUNE_TIME_ZONE"] = "UTC";
    ServerProcess server({.args = {}, .env = c.env});
    auto user = testing::sign_up(server, "engines@example.com");
    EXPECT_EQ(server.get("/engines").status, 401);
    auto engines = server.get("/engines", user.access_token);
    ASSERT_EQ(engines.status, 200);
    EXPECT_EQ(engines.json(), c.expected);
    EXPECT_EQ(engines.body.find(coach_key), std::string::npos);
    EXPECT_EQ(engines.body.find(speech_key), std::string::npos);

    // With the model: the first message is the model's, the second finds the
    // endpoint failing and the rules answer it.
    const bool model = c.expected["coach"]["engine"] == "model";
    std::vector<Json> said;
    for (const char* text : {"I need to send the deck", "remind me to call the bank tomorrow"}) {
      auto r = server.post("/voice/chat", {{"text", text}}, user.access_token);
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_TRUE(r.json()["user_message"]["engine"].is_null());
      said.push_back(r.json()["message"]["engine"]);
    }
    EXPECT_EQ(said, (std::vector<Json>{model ? "model" : "rules", "rules"}));
    std::vector<Json> history;
    const Json page = server.get("/voice/messages", user.access_token).json();
    for (const auto& m : page["messages"]) {
      history.push_back(m["engine"]);
    }
    EXPECT_EQ(history, (std::vector<Json>{nullptr, said[0], nullptr, "rules"}));
  }
}

}  // namespace
}  // namespace perlune::server
