// Speech recognition accuracy on a spoken corpus made at bench time: the
// sentences in sentences.txt, said by Festival, Flite and espeak-ng voices,
// clean and mixed with pink noise at 20 dB and 10 dB SNR, recognised by the
// generic English model ("generic", the recogniser before the coach's
// language model) and by the fitted model ("fitted": generic + coach phrases
// + the user's board in board.txt). Word error rate and sentence error rate
// come from NIST sclite (Debian's sctk); the coach's understanding compares
// the plan it makes of what was heard with the plan it makes of what was
// said; the real-time factor is the time in transcribe over the audio's
// length. Every utterance the fitted model got wrong is listed in the work
// folder, and the worst are printed.
//
//   speech_accuracy_bench [--work DIR] [--voices a,b] [--noise clean,20,10]
//                         [--models generic,fitted] [--jobs 2] [--limit N] [--every N]
//                         [--set name=value]...
//
// --set changes the fitted model's decoder settings: lw, wip, beam, wbeam,
// pbeam, remove_noise, remove_silence, vad_threshold, generic (the generic
// model's interpolation weight), titles (the user's titles' share of the
// domain model), or any decoder option by its name (-maxhmmpf=...).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/coach/action_text.hpp"
#include "server/coach/coach.hpp"
#include "server/speech/audio.hpp"
#include "server/speech/language_model.hpp"
#include "server/speech/recognizer.hpp"

// Speaks each sentence with external speech programs, then has each chosen model in turn
// transcribe the same list of utterances and scores what it heard against what was said. One item
// index ties an utterance to its transcript, its timings and its line in the files given to
// sclite. Scores and coach tallies are both keyed by voice and noise level, and the tables at the
// end look them up by that key. All recordings are in memory before the first recogniser is made,
// and the threads of a stage are joined before their results are read. Recordings stay in the work
// folder, so a later run with the same folder speaks only what is new.
extern char** environ;

namespace fs = std::filesystem;
using namespace perlune;
using Clock = std::chrono::steady_clock;

namespace {

// The name is also the --voices key and the folder the recordings are kept in. Changing what a
// name stands for therefore leaves its old recordings in use until that folder is deleted.
struct Voice {
  std::string name;    // also the sclite speaker: no '-' in it
  std::string engine;  // festival, flite or espeak
  std::string which;   // Festival voice function, Flite voice, espeak-ng variant
};

// The engine picks the command in synthesise, where anything but festival or flite goes to
// espeak-ng. The order here is the default order of the table rows.
const std::vector<Voice> kVoices = {
    {"festival_slt_hts", "festival", "(voice_cmu_us_slt_arctic_hts)"},
    {"festival_kal", "festival", "(voice_kal_diphone)"},
    {"festival_ked", "festival", "(voice_ked_diphone)"},
    {"flite_awb", "flite", "awb"},
    {"flite_rms", "flite", "rms"},
    {"flite_slt", "flite", "slt"},
    {"flite_kal16", "flite", "kal16"},
    {"espeak_us", "espeak", "en-us"},
    {"espeak_us_f3", "espeak", "en-us+f3"},
    {"espeak_gb_rp", "espeak", "en-gb-x-rp"},
};
// Must equal a name in kVoices. The averages use it to separate this voice from the others, and
// when --voices leaves it out its goal lines have no voice to average and print nan.
const std::string kReference = "festival_slt_hts";

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, sep)) {
    // Empty pieces are dropped: "a,,b" gives two items, and a table row that starts with '|' gives
    // no empty first cell.
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// Blank lines and lines starting with '#' are skipped, so they do not count towards sentence
// numbers or task ids. A file that cannot be opened gives an empty list.
std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line);
  }
  return out;
}

// Single spaces and no trailing one, so two equal word lists give equal strings; the exact match
// tests compare these strings directly.
std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The board of the benchmark's user as the coach sees it: every title a
// pending task.
coach::Board coach_board(const std::vector<std::string>& titles) {
  coach::Board b;
  // Ids count from 1 in file order: t1, t2 and so on. The date is a constant two days before the
  // fixed day in coach_reading, so a reading does not depend on when the bench runs.
  for (std::size_t i = 0; i < titles.size(); ++i) {
    std::string id = "t";
    id += std::to_string(i + 1);
    b.tasks.push_back(
        {id, titles[i], "pending", "medium", std::nullopt, std::nullopt, "2026-03-01"});
  }
  return b;
}

// What the coach makes of a message: its changes, or the reply when it
// changes nothing (a question, an answer, dictation it does not act on).
std::string coach_reading(const std::string& words, const coach::Board& board) {
  using namespace std::chrono;
  // A fixed clock, 10:00 UTC on 3 March 2026. Said and heard versions of a relative date resolve
  // against the same day, in this run and in later ones.
  const coach::Now now{coach::Date{year{2026}, March, day{3}}, minutes{10 * 60}, "UTC"};
  // The context is empty for every message, so no utterance is read as a follow-up to the one
  // before it.
  coach::Reply r = coach::understand(words, board, coach::Context{}, now);
  std::string out;
  for (const auto& a : r.actions) out += (out.empty() ? "" : "; ") + coach::action_text(a);
  // The prefix keeps a reply apart from a list of changes that happens to have the same wording.
  return out.empty() ? "reply: " + r.text : out;
}

// Runs a program quietly; true when it exits 0.
bool run(const std::vector<std::string>& argv, const std::string& stdout_file = "") {
  // The pointers refer to the strings in argv, which outlive the spawn call. The list must end
  // with a null pointer, and the cast is needed because posix_spawnp takes char* and not const
  // char*.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // An existing output file is emptied first, so a second attempt with the same file does not
  // append to the first one's output.
  posix_spawn_file_actions_addopen(&actions, 1,
                                   stdout_file.empty() ? "/dev/null" : stdout_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The program is looked up in PATH and started without a shell, so a sentence with spaces or
  // quotes arrives as one argument. The error comes back as the return value, and when it is not
  // zero there is no child to wait for.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // Waits for this child only, so threads that run programs at the same time do not collect each
  // other's exit status.
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and counts as a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes the recording under a temporary name and renames it only on success. A file under the
// final name is therefore a finished one, which is what lets main skip sentences whose file
// exists.
bool synthesise(const Voice& v, const std::string& text, const fs::path& wav) {
  fs::path tmp = wav;
  tmp += ".part.wav";
  bool ok = false;
  if (v.engine == "festival") {
    fs::path txt = wav;
    txt += ".txt";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before text2wave opens it.
    std::ofstream(txt) << text << "\n";
    ok = run({"text2wave", "-eval", v.which, txt.string(), "-o", tmp.string()});
    fs::remove(txt);
  } else if (v.engine == "flite") {
    ok = run({"flite", "-voice", v.which, "-t", text, "-o", tmp.string()});
  } else {
    ok = run({"espeak-ng", "-v", v.which, "-w", tmp.string(), text});
  }
  // Both names are in the same folder, so this is a plain rename. A run stopped midway leaves at
  // most a .part.wav, which the existence check does not look for.
  if (ok) fs::rename(tmp, wav);
  return ok;
}

// Pink noise (Paul Kellet's filter over white noise) at `snr_db` below the
// active speech level: the mean power of the 20 ms frames within 40 dB of
// the loudest one. Seeded per utterance, so every run mixes the same noise.
speech::Pcm with_noise(const speech::Pcm& clean, double snr_db, std::uint32_t seed) {
  // A fiftieth of a second: 320 samples at 16000 Hz.
  const std::size_t frame = static_cast<std::size_t>(clean.rate / 50);
  std::vector<double> powers;
  // Samples after the last whole frame are not measured. A recording shorter than one frame gives
  // no powers, so the gain below becomes 0 and the clean samples come back unchanged.
  for (std::size_t i = 0; i + frame <= clean.samples.size(); i += frame) {
    double p = 0;
    for (std::size_t j = i; j < i + frame; ++j) p += double(clean.samples[j]) * clean.samples[j];
    powers.push_back(p / frame);
  }
  double loudest = powers.empty() ? 0 : *std::max_element(powers.begin(), powers.end());
  double speech = 0;
  int active = 0;
  for (double p : powers) {
    // 40 dB is a factor of 10000 in power: with a loudest frame of 1000000, frames from 100 up
    // count. Pauses fall below that, so a sentence with long gaps does not get weaker noise than
    // one without.
    if (p >= loudest * 1e-4) {
      speech += p;
      ++active;
    }
  }
  speech = active > 0 ? speech / active : 0;
  // The standard fixes the sequence this generator gives for a seed, and the scaling below is
  // plain arithmetic. The standard distributions leave their method to each library, so using one
  // could change the noise between builds.
  std::mt19937 rng(seed);
  std::vector<double> noise(clean.samples.size());
  double b0 = 0, b1 = 0, b2 = 0, power = 0;
  for (auto& n : noise) {
    // Maps the generator's range, 0 to 4294967295, onto -1 to 1.
    double white = static_cast<double>(rng()) / 4294967295.0 * 2.0 - 1.0;
    b0 = 0.99765 * b0 + white * 0.0990460;
    b1 = 0.96300 * b1 + white * 0.2965164;
    b2 = 0.57000 * b2 + white * 1.0526913;
    n = b0 + b1 + b2 + white * 0.1848;
    power += n * n;
  }
  power /= std::max<std::size_t>(1, noise.size());
  // The wanted noise power is the speech power divided by 10^(snr/10), and the square root turns
  // the power ratio into a factor for samples. With speech at 1000000, 20 dB asks for 10000; if
  // the raw noise has power 4, the gain is sqrt(10000 / 4) = 50.
  double gain = power > 0 ? std::sqrt(speech / std::pow(10.0, snr_db / 10.0) / power) : 0;
  speech::Pcm out = clean;
  for (std::size_t i = 0; i < out.samples.size(); ++i) {
    double v = clean.samples[i] + gain * noise[i];
    // Clamped before the cast, because converting a double outside the range of int16 is
    // undefined.
    out.samples[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return out;
}

// Counts only the calling thread's CPU time, so a difference is meaningful only between two calls
// on the same thread.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One utterance to recognise. The voice is an index into the chosen voices, not into kVoices, and
// the sentence an index into the filtered list.
struct Item {
  std::size_t voice, sentence;
  std::string noise;  // "clean", "20", "10"
};

struct Score {
  int sentences = 0, words = 0, errors = 0, sentence_errors = 0;
  // Inserted words count as errors too, so the rate can pass 1. With 50 words and 10 errors it is
  // 0.2.
  double wer() const { return words > 0 ? double(errors) / words : 0; }
  // With 20 sentences of which 5 hold an error this gives 0.75.
  double exact() const { return sentences > 0 ? 1.0 - double(sentence_errors) / sentences : 0; }
};

// Per speaker counts from sclite's raw summary ("| spkr | # Snt # Wrd | Corr
// Sub Del Ins Err S.Err |").
std::map<std::string, Score> sclite(const fs::path& ref, const fs::path& hyp, const fs::path& out) {
  // With "-i rm" the speaker is the part of an utterance id before the '-', so (flite_awb_20-003)
  // counts towards flite_awb_20.
  std::vector<std::string> cmd = {"sclite", "-r", ref.string(), "trn", "-h",   hyp.string(),
                                  "trn",    "-i", "rm",         "-o",  "rsum", "stdout"};
  if (!run(cmd, out.string())) {
    // The second attempt runs "sctk sclite ...", for systems where the tool is reached through the
    // sctk command.
    cmd.insert(cmd.begin(), "sctk");
    if (!run(cmd, out.string())) {
      std::fprintf(stderr, "sclite (Debian package sctk) did not run\n");
      std::exit(1);
    }
  }
  std::map<std::string, Score> scores;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    for (auto& c : split(line, '|')) {
      if (c.find_first_not_of(' ') != std::string::npos) cells.push_back(c);
    }
    if (cells.size() < 3) continue;
    std::istringstream name(cells[0]), counts(cells[1]), errs(cells[2]);
    std::string spk;
    name >> spk;
    Score s;
    int corr = 0, sub = 0, del = 0, ins = 0;
    // Headings fail to parse as numbers and are skipped here. Any row that does parse is kept
    // under its first word; a summary row does no harm, since lookups use voice and noise names
    // only.
    if (!(counts >> s.sentences >> s.words)) continue;
    if (!(errs >> corr >> sub >> del >> ins >> s.errors >> s.sentence_errors)) continue;
    scores[spk] = s;
  }
  return scores;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering shows each finished line at once even when the output goes to a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  fs::path work = fs::current_path() / "speech-accuracy-work";
  std::vector<std::string> voices, noises = {"clean", "20", "10"}, models = {"generic", "fitted"};
  for (const auto& v : kVoices) voices.push_back(v.name);
  // hardware_concurrency may return 0 when the count is unknown, and the outer max turns that into
  // one job. Eight cores give two.
  unsigned jobs = std::max(1u, std::min(2u, std::thread::hardware_concurrency()));
  std::size_t limit = 0, every = 1;
  speech::SphinxSettings fitted;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--work")
      work = value;
    else if (flag == "--voices")
      voices = split(value, ',');
    else if (flag == "--noise")
      noises = split(value, ',');
    else if (flag == "--models")
      models = split(value, ',');
    else if (flag == "--jobs")
      jobs = static_cast<unsigned>(std::stoi(value));
    else if (flag == "--limit")
      limit = static_cast<std::size_t>(std::stoul(value));
    else if (flag == "--every")
      every = static_cast<std::size_t>(std::stoul(value));
    else if (flag == "--set") {
      // Splits at the first '=', so the value of a decoder option may hold another one.
      auto eq = value.find('=');
      std::string k = value.substr(0, eq), x = value.substr(eq + 1);
      if (k == "lw")
        fitted.lw = std::stof(x);
      else if (k == "wip")
        fitted.wip = std::stof(x);
      else if (k == "beam")
        fitted.beam = std::stod(x);
      else if (k == "wbeam")
        fitted.wbeam = std::stod(x);
      else if (k == "pbeam")
        fitted.pbeam = std::stod(x);
      else if (k == "remove_noise")
        fitted.remove_noise = x == "yes";
      else if (k == "remove_silence")
        fitted.remove_silence = x == "yes";
      else if (k == "vad_threshold")
        fitted.vad_threshold = std::stod(x);
      else if (k == "generic")
        fitted.weights.generic = std::stof(x);
      else if (k == "titles")
        fitted.weights.titles = std::stof(x);
      else if (!k.empty() && k[0] == '-')
        fitted.extra.emplace_back(k, x);
      else {
        std::fprintf(stderr, "unknown setting %s\n", k.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  const fs::path dir = BENCH_DIR;
  std::vector<std::string> sentences = read_lines(dir / "sentences.txt");
  std::vector<std::string> board = read_lines(dir / "board.txt");
  // Thinning comes before the limit: --every 3 --limit 10 on 100 sentences first keeps 34, then
  // the ten at 0, 3, up to 27. Values 0 and 1 keep them all.
  if (every > 1) {
    std::vector<std::string> some;
    for (std::size_t i = 0; i < sentences.size(); i += every) some.push_back(sentences[i]);
    sentences = some;
  }
  if (limit > 0 && sentences.size() > limit) sentences.resize(limit);
  // The references go through the same spoken_words step as the transcripts, so a difference in
  // written form is not scored as a misheard word. They share the index of the filtered sentences.
  std::vector<std::string> refs;
  for (const auto& s : sentences) refs.push_back(join(speech::lm::spoken_words(s)));

  std::vector<const Voice*> chosen;
  for (const auto& name : voices) {
    auto v = std::find_if(kVoices.begin(), kVoices.end(),
                          [&](const Voice& x) { return x.name == name; });
    if (v == kVoices.end()) {
      std::fprintf(stderr, "unknown voice %s\n", name.c_str());
      return 2;
    }
    // Points into kVoices, which is constant and lives as long as the program.
    chosen.push_back(&*v);
  }

  // 1. Speech, made once and kept in the work folder.
  std::vector<std::vector<speech::Pcm>> audio(chosen.size(),
                                              std::vector<speech::Pcm>(sentences.size()));
  {
    std::vector<std::pair<std::size_t, std::size_t>> todo;
    for (std::size_t v = 0; v < chosen.size(); ++v) {
      fs::create_directories(work / "audio" / chosen[v]->name);
      for (std::size_t s = 0; s < sentences.size(); ++s) todo.emplace_back(v, s);
    }
    // Threads take work by raising this counter, so each entry is handed out once and a slow voice
    // does not hold up the other threads.
    std::atomic<std::size_t> next{0};
    // A failure is noted and the thread goes on, so one run reports all the sentences that could
    // not be spoken before main gives up.
    std::atomic<bool> failed{false};
    auto path_of = [&](std::size_t v, std::size_t s) {
      // The file name is a hash of the sentence's text. An edited sentence gets a new recording,
      // while reordering or thinning the list still finds the old ones.
      std::uint64_t h = speech::lm::FittedModel::titles_hash({sentences[s]});
      char name[32];
      std::snprintf(name, sizeof name, "%016llx.wav", static_cast<unsigned long long>(h));
      return work / "audio" / chosen[v]->name / name;
    };
    auto worker = [&] {
      for (std::size_t i; (i = next++) < todo.size();) {
        auto [v, s] = todo[i];
        fs::path wav = path_of(v, s);
        if (!fs::exists(wav) && !synthesise(*chosen[v], sentences[s], wav)) {
          std::fprintf(stderr, "%s could not say: %s\n", chosen[v]->name.c_str(),
                       sentences[s].c_str());
          failed = true;
          continue;
        }
        std::ifstream f(wav, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        auto pcm = speech::decode_audio(bytes, 16000);
        if (!pcm) {
          failed = true;
          continue;
        }
        // No lock is needed: the outer vectors already have their full size, and each voice and
        // sentence pair is in the work list once.
        audio[v][s] = std::move(*pcm);
      }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::max(2u, jobs); ++t) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    if (failed) {
      std::fprintf(stderr,
                   "speech synthesis failed: scripts/bootstrap bench installs the voices\n");
      return 1;
    }
  }

  std::vector<Item> items;
  for (std::size_t v = 0; v < chosen.size(); ++v) {
    for (const auto& n : noises) {
      for (std::size_t s = 0; s < sentences.size(); ++s) items.push_back({v, s, n});
    }
  }
  double audio_seconds = 0;
  // A recording counts once per noise level, as it is also transcribed once per level. This makes
  // the sum the right divisor for the total transcription time.
  for (const auto& it : items) audio_seconds += audio[it.voice][it.sentence].seconds();
  std::printf(
      "corpus: %zu sentences x %zu voices x %zu noise levels = %zu utterances, %.0f s of audio\n",
      sentences.size(), chosen.size(), noises.size(), items.size(), audio_seconds);

  std::map<std::string, std::map<std::string, Score>> results;  // model -> speaker
  std::map<std::string, double> rtf, cpu_rtf;
  const coach::Board board_seen = coach_board(board);
  std::vector<std::string> meant;  // the coach's reading of each sentence as written
  // Made from the normalised references, the same form the transcripts take, so only a change in
  // the words can change the reading.
  for (const auto& r : refs) meant.push_back(coach_reading(r, board_seen));
  // model -> "voice_noise" -> (understood, all)
  std::map<std::string, std::map<std::string, std::pair<int, int>>> understood;
  std::vector<std::string> fitted_hyps;
  for (const auto& model : models) {
    speech::SphinxSettings settings = fitted;
    if (model == "generic") {
      // The recogniser as it was: the generic model with PocketSphinx's
      // default weights.
      settings = speech::SphinxSettings{};
      settings.fitted = false;
      settings.lw = 6.5f;
    }
    // One recogniser for each thread, so no decoder is shared. They are made and warmed up before
    // the threads start, which keeps loading out of the timings.
    std::vector<std::unique_ptr<speech::SphinxRecognizer>> recognisers;
    for (unsigned j = 0; j < jobs; ++j) {
      auto r = speech::SphinxRecognizer::create({}, settings);
      if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
      }
      (*r)->set_user_phrases("bench", board);
      (void)(*r)->transcribe_for("bench", audio[0][0]);  // waits for the board's model; warms up
      recognisers.push_back(std::move(*r));
    }
    // Sized in advance so that each thread writes only to its own items' elements. The results
    // stay in item order whichever thread finishes first.
    std::vector<std::string> hyps(items.size());
    std::vector<double> seconds(items.size()), cpu_seconds(items.size());
    std::atomic<std::size_t> next{0};
    auto worker = [&](speech::SphinxRecognizer& r) {
      for (std::size_t i; (i = next++) < items.size();) {
        const Item& it = items[i];
        speech::Pcm pcm = audio[it.voice][it.sentence];
        // The seed comes from the positions of sentence and voice, not from the level or the
        // model: sentence 3 with voice 2 gives 3 * 7919 + 2 = 23759. Both models hear identical
        // noise, and 20 and 10 dB differ only in gain. Another --voices list can move a voice and
        // so change its noise.
        if (it.noise != "clean") {
          pcm = with_noise(pcm, std::stod(it.noise),
                           static_cast<std::uint32_t>(it.sentence * 7919 + it.voice));
        }
        // The clocks start after the noise is mixed in, so only the transcription is timed.
        auto t = Clock::now();
        double cpu = thread_cpu_seconds();
        auto words = r.transcribe_for("bench", pcm);
        seconds[i] = std::chrono::duration<double>(Clock::now() - t).count();
        cpu_seconds[i] = thread_cpu_seconds() - cpu;
        // A failed transcription becomes an empty transcript and stays in the score, with all its
        // words counted as missed.
        std::string said = words ? *words : "";
        // For "the(2)" the bracket opens at 3 and closes at 5, so three characters go and "the" is
        // left.
        for (auto open = said.find('('); open != std::string::npos; open = said.find('(')) {
          said.erase(open,
                     said.find(')', open) - open + 1);  // "word(2)": an alternative pronunciation
        }
        hyps[i] = join(speech::lm::spoken_words(said));
      }
    };
    std::vector<std::thread> threads;
    // std::ref is needed because std::thread copies its arguments; each thread gets the recogniser
    // itself.
    for (auto& r : recognisers) threads.emplace_back(worker, std::ref(*r));
    for (auto& t : threads) t.join();

    fs::path ref = work / (model + ".ref.trn"), hyp = work / (model + ".hyp.trn");
    std::ofstream rf(ref), hf(hyp);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& it = items[i];
      char id[96];
      // sclite pairs the two files by this id. The part before the '-' must stay the voice, an
      // underscore and the noise level, since cell builds the same key to find the score.
      std::snprintf(id, sizeof id, "(%s_%s-%03zu)", chosen[it.voice]->name.c_str(),
                    it.noise.c_str(), it.sentence);
      rf << refs[it.sentence] << " " << id << "\n";
      hf << hyps[i] << " " << id << "\n";
    }
    // sclite reads these files as a separate process, so they must be flushed and closed before it
    // starts.
    rf.close();
    hf.close();
    results[model] = sclite(ref, hyp, work / (model + ".sclite.txt"));
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& it = items[i];
      auto& tally = understood[model][chosen[it.voice]->name + "_" + it.noise];
      ++tally.second;
      // An exact transcript counts as understood without asking the coach. Otherwise a misheard
      // word is forgiven when the reading still comes out the same.
      if (hyps[i] == refs[it.sentence] ||
          coach_reading(hyps[i], board_seen) == meant[it.sentence]) {
        ++tally.first;
      }
    }
    if (model == "fitted") fitted_hyps = hyps;
    double total = 0, cpu_total = 0;
    for (double s : seconds) total += s;
    for (double s : cpu_seconds) cpu_total += s;
    // Adds up the time of each utterance over all threads, so more jobs do not lower the factor by
    // themselves. 30 s of work on 100 s of audio gives 0.3.
    rtf[model] = total / audio_seconds;
    cpu_rtf[model] = cpu_total / audio_seconds;
  }

  // Tables: WER and exact share per voice and noise level, for each model.
  std::printf(
      "\nword error rate (share of utterances recognised exactly), per voice and noise level\n");
  std::printf("%-18s", "voice");
  for (const auto& model : models) {
    for (const auto& n : noises) {
      std::string col = model + " " + (n == "clean" ? n : n + "dB");
      std::printf(" %-17s", col.c_str());
    }
  }
  std::printf("\n");
  // A voice and noise pair that sclite did not report gives an empty score, printed as 0.000 and
  // 0%.
  auto cell = [&](const std::string& model, const std::string& voice, const std::string& noise) {
    auto m = results[model].find(voice + "_" + noise);
    return m == results[model].end() ? Score{} : m->second;
  };
  for (const auto* v : chosen) {
    std::printf("%-18s", v->name.c_str());
    for (const auto& model : models) {
      for (const auto& n : noises) {
        Score s = cell(model, v->name, n);
        std::printf(" %5.3f (%4.0f%%)     ", s.wer(), 100 * s.exact());
      }
    }
    std::printf("\n");
  }
  // With reference true this covers the reference voice alone, with false all the others. Each
  // voice weighs the same, and with no voice on that side the result is nan.
  auto average = [&](const std::string& model, const std::string& noise, bool reference) {
    double sum = 0;
    int n = 0;
    for (const auto* v : chosen) {
      if ((v->name == kReference) != reference) continue;
      sum += cell(model, v->name, noise).wer();
      ++n;
    }
    return n > 0 ? sum / n : NAN;
  };
  auto all = [&](const std::string& model, const std::string& noise) {
    double sum = 0;
    for (const auto* v : chosen) sum += cell(model, v->name, noise).wer();
    return chosen.empty() ? NAN : sum / static_cast<double>(chosen.size());
  };
  std::printf("%-18s", "mean, other voices");
  for (const auto& model : models) {
    for (const auto& n : noises) std::printf(" %5.3f            ", average(model, n, false));
  }
  std::printf("\n%-18s", "mean, all voices");
  for (const auto& model : models) {
    for (const auto& n : noises) std::printf(" %5.3f            ", all(model, n));
  }
  std::printf(
      "\n\nrecognition real-time factor (time in transcribe / audio length; %u decoders in "
      "parallel):\n",
      jobs);
  std::printf("  %-8s %-10s %s\n", "", "wall", "CPU of the decoding thread");
  for (const auto& model : models) {
    std::printf("  %-8s %-10.3f %.3f\n", model.c_str(), rtf[model], cpu_rtf[model]);
  }
  double load[1] = {0};
  // Returns how many averages it filled in, or -1 when there are none to be had, and then the line
  // is left out.
  if (getloadavg(load, 1) == 1) {
    std::printf("  (load average %.1f on %u cores: wall time counts other programs' work too)\n",
                load[0], std::thread::hardware_concurrency());
  }

  std::printf("\nshare of utterances the coach understood as meant (same changes or answer)\n");
  std::printf("%-18s", "voice");
  for (const auto& model : models) {
    for (const auto& n : noises) {
      std::string col = model + " " + (n == "clean" ? n : n + "dB");
      std::printf(" %-17s", col.c_str());
    }
  }
  std::printf("\n");
  std::map<std::string, std::pair<int, int>> understood_total;  // model+noise
  for (const auto* v : chosen) {
    std::printf("%-18s", v->name.c_str());
    for (const auto& model : models) {
      for (const auto& n : noises) {
        auto t = understood[model][v->name + "_" + n];
        // The totals build up while the voice rows are printed, so the last row can only come
        // after them.
        auto& total = understood_total[model + " " + n];
        total.first += t.first;
        total.second += t.second;
        std::printf(" %5.1f%%            ", t.second ? 100.0 * t.first / t.second : 0.0);
      }
    }
    std::printf("\n");
  }
  std::printf("%-18s", "all voices");
  for (const auto& model : models) {
    for (const auto& n : noises) {
      auto t = understood_total[model + " " + n];
      std::printf(" %5.1f%%            ", t.second ? 100.0 * t.first / t.second : 0.0);
    }
  }
  std::printf("\n");

  // Stays empty unless the fitted model ran, and then there is no miss report.
  if (!fitted_hyps.empty()) {
    // Every utterance the fitted model misheard, to a file; the sentences
    // misheard most often, on screen, with what the reference voice heard.
    fs::path misses_file = work / "fitted.misses.txt";
    std::ofstream misses(misses_file);
    std::map<std::size_t, int> wrong_count;
    std::map<std::size_t, std::string> reference_heard;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& it = items[i];
      // Compares words, not readings, so an utterance the coach still understood is listed here
      // too.
      if (fitted_hyps[i] == refs[it.sentence]) continue;
      ++wrong_count[it.sentence];
      if (chosen[it.voice]->name == kReference && it.noise == "clean") {
        reference_heard[it.sentence] = fitted_hyps[i];
      }
      misses << chosen[it.voice]->name << " " << it.noise << "\n  said  " << refs[it.sentence]
             << "\n  heard " << fitted_hyps[i] << "\n";
    }
    std::vector<std::pair<int, std::size_t>> worst;
    // The count goes first so that pairs sort by it. Sorting through reverse iterators puts the
    // largest first, and equal counts put the later sentence first: (5,7), (5,2), (3,1).
    for (const auto& [sentence, count] : wrong_count) worst.emplace_back(count, sentence);
    std::sort(worst.rbegin(), worst.rend());
    const std::size_t per_sentence = chosen.size() * noises.size();
    std::printf("\nmisheard most often by the fitted model (of %zu voice and noise pairs each):\n",
                per_sentence);
    for (std::size_t k = 0; k < worst.size() && k < 15; ++k) {
      auto [count, sentence] = worst[k];
      std::printf("  %2d  %s\n", count, refs[sentence].c_str());
      auto heard = reference_heard.find(sentence);
      if (heard != reference_heard.end()) {
        std::printf("      %s clean heard: %s\n", kReference.c_str(), heard->second.c_str());
      }
    }
    std::printf("  every miss: %s\n", misses_file.string().c_str());
  }

  if (std::find(models.begin(), models.end(), "fitted") != models.end()) {
    std::printf("\ngoals (fitted model):\n");
    // Goal lines appear only for noise levels that were run; for others there would be no scores
    // to average. The goals are printed for the reader and do not change the exit status.
    auto has = [&](const std::string& n) {
      return std::find(noises.begin(), noises.end(), n) != noises.end();
    };
    if (has("clean")) {
      std::printf("  US HTS voice, clean        WER %.3f  (goal <= 0.10)\n",
                  average("fitted", "clean", true));
      std::printf("  other voices, clean (mean) WER %.3f  (goal <= 0.30)\n",
                  average("fitted", "clean", false));
    }
    if (has("20")) {
      std::printf("  US HTS voice, 20 dB        WER %.3f  (goal <= 0.20)\n",
                  average("fitted", "20", true));
      std::printf("  all voices, 20 dB (mean)   WER %.3f\n", all("fitted", "20"));
    }
    std::printf("  real-time factor, wall         %.3f  (goal <= 0.30)\n", rtf["fitted"]);
    std::printf("  real-time factor, CPU          %.3f\n", cpu_rtf["fitted"]);
  }
  std::printf("\nsclite reports and the trn files: %s\n", work.string().c_str());
  return 0;
}
