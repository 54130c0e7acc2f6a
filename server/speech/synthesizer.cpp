#include "server/speech/synthesizer.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "server/speech/synthesis_channel.hpp"
#include "server/speech/synthesizer_process.hpp"

namespace perlune::speech {
namespace {

constexpr std::size_t kMaxText = 2000;
constexpr std::size_t kMaxSentence = 240;
// Festival reads a word it does not know letter by letter, and its work grows
// so fast with the length that a few hundred letters run its heap out after
// minutes. No word worth saying is longer; the rest of one is not spoken.
constexpr std::size_t kMaxWord = 32;
constexpr std::size_t kPieceSamples = kOutputRate / 5;  // 200 ms
// The reply's opening clause is spoken on its own when the first sentence
// is long, so that its first sound waits for a few words' synthesis, not a
// whole sentence's. Where the two parts meet, each side keeps this much of
// its silence, which together is about a comma's pause.
constexpr std::size_t kShortestLead = 16;                  // characters before the comma
constexpr std::size_t kShortestRest = 12;                  // and after it
constexpr std::size_t kPauseKept = kOutputRate * 6 / 100;  // 60 ms
constexpr std::int16_t kSilence = 328;                     // 1% of full scale

struct Part {
  std::string text;
  bool runs_on = false;  // the next part continues its sentence
};

// The sentences as Festival speaks them: the first split after its opening
// clause when long enough.
std::vector<Part> spoken_parts(std::vector<std::string> sentences) {
  std::vector<Part> parts;
  for (auto& sentence : sentences) {
    auto comma = sentence.find(", ", kShortestLead);
    if (parts.empty() && comma != std::string::npos &&
        sentence.size() - comma - 2 >= kShortestRest) {
      parts.push_back({sentence.substr(0, comma + 1), true});
      sentence.erase(0, comma + 2);
    }
    parts.push_back({std::move(sentence), false});
  }
  return parts;
}

// The samples less their silence beyond kPauseKept, at the front and at the
// back as asked.
std::span<const std::int16_t> trim_silence(const std::vector<std::int16_t>& samples, bool front,
                                           bool back) {
  auto quiet = [](std::int16_t v) { return v > -kSilence && v < kSilence; };
  std::size_t a = 0, b = samples.size();
  if (front) {
    while (a < b && quiet(samples[a])) ++a;
    a = a > kPauseKept ? a - kPauseKept : 0;
  }
  if (back) {
    std::size_t end = b;
    while (end > a && quiet(samples[end - 1])) --end;
    b = std::min(b, end + kPauseKept);
  }
  return std::span<const std::int16_t>(samples.data() + a, b - a);
}

}  // namespace

Result<Pcm> Synthesizer::speak_all(std::string_view text) {
  Pcm all;
  all.rate = kOutputRate;
  auto r = speak(text, [&](std::span<const std::int16_t> piece) {
    all.samples.insert(all.samples.end(), piece.begin(), piece.end());
    return true;
  });
  if (!r) return fail(r.error());
  return all;
}

std::vector<std::string> speakable_sentences(std::string_view text) {
  std::string clean;
  std::size_t word = 0;  // characters of the word being copied
  for (std::size_t i = 0; i < text.size() && clean.size() < kMaxText; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    word = (c == ' ' || c == '\n' || c == '\t') ? 0 : word + 1;
    if (word > kMaxWord) continue;
    if (c < 0x80) {
      if (c == '"' || c == '\\' || c == '(' || c == ')' || c == ';') {
        clean.push_back(' ');
      } else if (c < 0x20 || c == 0x7F) {
        clean.push_back(c == '\n' ? '\n' : ' ');
      } else {
        clean.push_back(static_cast<char>(c));
      }
      continue;
    }
    // Multi-byte: a few punctuation marks have plain forms, the rest is dropped.
    std::string_view rest = text.substr(i);
    if (rest.starts_with("\xE2\x80\x94") || rest.starts_with("\xE2\x80\x93")) {
      clean += ", ";
    } else if (rest.starts_with("\xE2\x80\x98") || rest.starts_with("\xE2\x80\x99")) {
      clean.push_back('\'');
    } else if (rest.starts_with("\xE2\x80\xA6")) {
      clean += ". ";
    }
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    i += len - 1;
  }
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    bool words = std::any_of(cur.begin(), cur.end(),
                             [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)); });
    std::size_t a = cur.find_first_not_of(" ,");
    if (words && a != std::string::npos) {
      std::size_t b = cur.find_last_not_of(' ');
      out.push_back(cur.substr(a, b - a + 1));
    }
    cur.clear();
  };
  for (std::size_t i = 0; i < clean.size(); ++i) {
    char c = clean[i];
    if (c == '\n') {
      flush();
      continue;
    }
    cur.push_back(c);
    bool end = (c == '.' || c == '!' || c == '?') &&
               (i + 1 == clean.size() || clean[i + 1] == ' ' || clean[i + 1] == '\n');
    bool too_long = cur.size() >= kMaxSentence && c == ' ';
    if (end || too_long) flush();
  }
  flush();
  return out;
}

// ---- Festival ---------------------------------------------------------------

struct FestivalSynthesizer::Worker {
  enum class Kind { speak, prepare, check };
  struct Job {
    Kind kind = Kind::speak;
    std::string sentence;
    std::promise<Result<Pcm>> done;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };

  explicit Worker(FestivalOptions o)
      : options(std::move(o)),
        process(options.program.empty() ? default_synthesizer_program() : options.program),
        thread([this] { run(); }) {}

  ~Worker() {
    {
      std::lock_guard lock(mutex);
      quitting = true;
    }
    wake.notify_one();
    thread.join();
  }

  std::future<Result<Pcm>> submit(Kind kind, std::string sentence = {},
                                  std::shared_ptr<std::atomic<bool>> cancelled = nullptr) {
    auto job = std::make_unique<Job>();
    job->kind = kind;
    job->sentence = std::move(sentence);
    job->cancelled = std::move(cancelled);
    auto f = job->done.get_future();
    {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
    }
    wake.notify_one();
    return f;
  }

  const FestivalOptions options;
  SynthesizerProcess process;  // the worker thread's alone
  std::atomic<int> pid{0};
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::unique_ptr<Job>> jobs;
  bool quitting = false;
  std::thread thread;  // last: starts once the rest is built

 private:
  // The next job; null once quitting. A running helper that has had nothing
  // to do for options.idle_exit is ended meanwhile.
  std::unique_ptr<Job> next() {
    std::unique_lock lock(mutex);
    auto ready = [&] { return quitting || !jobs.empty(); };
    while (!ready()) {
      if (pid.load() == 0) {
        wake.wait(lock, ready);
      } else if (!wake.wait_for(lock, options.idle_exit, ready)) {
        lock.unlock();
        stop_helper();
        lock.lock();
      }
    }
    if (quitting) return nullptr;
    auto job = std::move(jobs.front());
    jobs.pop_front();
    return job;
  }

  void stop_helper() {
    process.stop();
    pid = 0;
  }

  void run() {
    while (auto job = next()) {
      if (job->cancelled && job->cancelled->load()) {
        job->done.set_value(fail("cancelled"));
        continue;
      }
      auto before = process.pid();
      auto started = process.start(options.voice);
      pid = process.pid().value_or(0);
      if (!started) {
        job->done.set_value(fail(started.error()));
        continue;
      }
      // A new helper's first sentence is half as slow again as later ones;
      // when speech is only expected, that cost is paid now.
      if (job->kind == Kind::prepare && process.pid() != before) (void)process.speak("Hello.");
      if (job->kind != Kind::speak) {
        bool more = false;
        if (job->kind == Kind::check) {
          std::lock_guard lock(mutex);
          more = !jobs.empty();
        }
        if (job->kind == Kind::check && !more) stop_helper();
        job->done.set_value(Pcm{});
        continue;
      }
      job->done.set_value(process.speak(job->sentence));
      pid = process.pid().value_or(0);
    }
    std::lock_guard lock(mutex);
    for (auto& job : jobs) job->done.set_value(fail("the synthesizer has stopped"));
    jobs.clear();
    stop_helper();
  }
};

FestivalSynthesizer::FestivalSynthesizer(std::unique_ptr<Worker> worker)
    : worker_(std::move(worker)) {}

FestivalSynthesizer::~FestivalSynthesizer() = default;

Result<std::unique_ptr<FestivalSynthesizer>> FestivalSynthesizer::create(FestivalOptions options) {
  if (!synthesis::valid_voice_name(options.voice)) {
    return fail("bad voice name \"" + options.voice + "\"");
  }
  auto worker = std::make_unique<Worker>(std::move(options));
  auto checked = worker->submit(Worker::Kind::check).get();
  if (!checked) return fail(checked.error());
  return std::unique_ptr<FestivalSynthesizer>(new FestivalSynthesizer(std::move(worker)));
}

void FestivalSynthesizer::prepare() { (void)worker_->submit(Worker::Kind::prepare); }

std::optional<int> FestivalSynthesizer::helper_pid() const {
  int pid = worker_->pid.load();
  return pid > 0 ? std::optional<int>(pid) : std::nullopt;
}

Result<void> FestivalSynthesizer::speak(std::string_view text, const PcmSink& sink) {
  auto sentences = speakable_sentences(text);
  if (sentences.empty()) return fail("There is nothing to say.");
  auto parts = spoken_parts(std::move(sentences));
  // All parts are queued at once so the next is made while this one plays.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::future<Result<Pcm>>> pending;
  for (auto& part : parts) {
    pending.push_back(worker_->submit(Worker::Kind::speak, part.text, cancelled));
  }
  Result<void> outcome;
  bool stop = false;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    auto pcm = pending[i].get();
    if (stop) continue;
    if (!pcm) {
      outcome = fail(pcm.error());
      stop = true;
      cancelled->store(true);
      continue;
    }
    auto out = resample(*pcm, kOutputRate);
    if (!out) {
      outcome = fail(out.error());
      stop = true;
      cancelled->store(true);
      continue;
    }
    auto samples = trim_silence(out->samples, i > 0 && parts[i - 1].runs_on, parts[i].runs_on);
    for (std::size_t at = 0; at < samples.size() && !stop; at += kPieceSamples) {
      std::size_t n = std::min(kPieceSamples, samples.size() - at);
      if (!sink(samples.subspan(at, n))) {
        stop = true;
        cancelled->store(true);
      }
    }
  }
  return outcome;
}

}  // namespace perlune::speech
