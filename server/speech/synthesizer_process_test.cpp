// Festival's helper process: started when speech is wanted, ended when idle,
// replaced when lost, and a broken or missing helper reported, never fatal.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "server/speech/synthesizer.hpp"
#include "server/speech/synthesizer_process.hpp"

namespace perlune::speech {
namespace {

using namespace std::chrono_literals;

// Waits (up to a generous limit) for the helper to be running or not.
bool helper_becomes(const FestivalSynthesizer& s, bool running) {
  for (int i = 0; i < 1000; ++i) {
    if (s.helper_pid().has_value() == running) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Calls prepare() until a helper other than `pid` runs.
bool helper_becomes_other_than(FestivalSynthesizer& s, int pid) {
  for (int i = 0; i < 500; ++i) {
    s.prepare();
    std::this_thread::sleep_for(20ms);
    if (auto now = s.helper_pid(); now && *now != pid) return true;
  }
  return false;
}

bool process_exists(int pid) { return ::kill(pid, 0) == 0; }

TEST(FestivalHelper, RunsOnlyWhileSpeechIsWanted) {
  FestivalOptions options;
  options.idle_exit = 300ms;
  auto s = FestivalSynthesizer::create(options);
  ASSERT_TRUE(s) << s.error();
  // The check at creation leaves nothing running.
  EXPECT_FALSE((*s)->helper_pid());

  auto pcm = (*s)->speak_all("Time for a short break.");
  ASSERT_TRUE(pcm) << pcm.error();
  EXPECT_GT(pcm->seconds(), 0.5);
  auto pid = (*s)->helper_pid();
  ASSERT_TRUE(pid);
  ASSERT_TRUE(helper_becomes(**s, false));
  EXPECT_FALSE(process_exists(*pid));

  (*s)->prepare();
  ASSERT_TRUE(helper_becomes(**s, true));
  EXPECT_TRUE((*s)->speak_all("Back to the report."));
}

TEST(FestivalHelper, ALostHelperCostsNoSentence) {
  auto s = FestivalSynthesizer::create();
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE((*s)->speak_all("One."));
  auto first = (*s)->helper_pid();
  ASSERT_TRUE(first);
  ::kill(*first, SIGKILL);
  auto pcm = (*s)->speak_all("Two sentences. Both spoken.");
  ASSERT_TRUE(pcm) << pcm.error();
  EXPECT_GT(pcm->seconds(), 1.0);
  auto second = (*s)->helper_pid();
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);

  // Lost while idle: getting ready starts a new one before anything is said.
  ::kill(*second, SIGKILL);
  ASSERT_TRUE(helper_becomes_other_than(**s, *second)) << "prepare() kept the lost helper";
  EXPECT_TRUE((*s)->speak_all("Three."));
}

TEST(FestivalHelper, ABrokenOrMissingHelperIsReported) {
  auto dir =
      std::filesystem::temp_directory_path() / ("perlune-helper-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto script = [&](const std::string& name, const std::string& body) {
    auto path = (dir / name).string();
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  };
  struct Case {
    std::string what;
    FestivalOptions options;
    std::string error;
  };
  auto with = [](std::string program, std::string voice = "cmu_us_slt_arctic_hts") {
    FestivalOptions o;
    o.program = std::move(program);
    o.voice = std::move(voice);
    return o;
  };
  const Case cases[] = {
      {"no such program", with((dir / "absent").string()), "cannot be run"},
      {"exits at once", with(script("exits", "exit 0")), "closed its channel"},
      {"answers nonsense", with(script("nonsense", "printf '\\007garbage' >&3; sleep 5")),
       "malformed answer"},
      {"huge failure message",
       with(script("huge", "printf '\\001\\377\\377\\377\\177' >&3; sleep 5")), "malformed answer"},
      {"unknown voice", with("", "no_such_voice"),
       "the speech voice no_such_voice is not installed"},
      {"voice that is a command", with("", "x) (quit"), "bad voice name"},
  };
  for (const auto& c : cases) {
    auto s = FestivalSynthesizer::create(c.options);
    ASSERT_FALSE(s) << c.what;
    EXPECT_NE(s.error().find(c.error), std::string::npos) << c.what << ": " << s.error();
  }
  std::filesystem::remove_all(dir);
}

TEST(FestivalHelper, GetsNoneOfTheServersSecrets) {
  ::setenv("PERLUNE_SPEECH_API_KEY", "sk-not-for-festival", 1);
  auto s = FestivalSynthesizer::create();
  ::unsetenv("PERLUNE_SPEECH_API_KEY");
  ASSERT_TRUE(s) << s.error();
  (*s)->prepare();
  ASSERT_TRUE(helper_becomes(**s, true));
  std::ifstream in("/proc/" + std::to_string(*(*s)->helper_pid()) + "/environ");
  std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(environment.find("sk-not-for-festival"), std::string::npos);
  EXPECT_NE(environment.find("PATH="), std::string::npos);
}

}  // namespace
}  // namespace perlune::speech
