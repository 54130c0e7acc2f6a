/*
 * Checks the audio code end to end on sounds made on the spot: tone makes a sine, wav_file,
 * wav_with or testing::encode wraps it or other bytes in a file, and decode_audio or decode_stream
 * turns the file back into samples. Where a lossy codec or a filter stands between, rms and
 * zero_crossings compare level and pitch instead of single samples. The streaming test plays the
 * recorder on a second thread and holds the outcome against a whole-file decode. The refusal tests
 * compare exact message texts, since those are shown to the user.
 */
#include "server/speech/audio.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>

#include "server/speech/test_audio.hpp"

namespace perlune::speech {
namespace {

// The length is cut to whole samples: 0.25 s at 24000 gives 6000. The default amplitude peaks at
// 16383, half of full scale, and an amplitude above 1 would not fit a 16-bit sample.
Pcm tone(double hz, int rate, double seconds, double amplitude = 0.5) {
  Pcm p;
  p.rate = rate;
  auto n = static_cast<std::size_t>(seconds * rate);
  for (std::size_t i = 0; i < n; ++i) {
    double v = amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate);
    p.samples.push_back(static_cast<std::int16_t>(v * 32767));
  }
  return p;
}

// Level with full scale as 1, so a sine of amplitude 0.5 measures about 0.354. skip leaves out
// that many samples at both ends, where filters and codecs start and stop.
double rms(const Pcm& p, std::size_t skip = 0) {
  double sum = 0;
  std::size_t n = 0;
  // Adding skip to i, not taking it from the unsigned size, keeps a recording shorter than skip
  // from wrapping to a huge bound; the loop then does not run and the result is 0.
  for (std::size_t i = skip; i + skip < p.samples.size(); ++i, ++n) {
    double v = p.samples[i] / 32768.0;
    sum += v * v;
  }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

// A sine changes sign twice a cycle, so one second of 440 Hz gives about 880 whatever its level.
// Zero counts as positive, so a sample that only touches zero from above is no crossing.
int zero_crossings(const Pcm& p, std::size_t skip = 0) {
  int n = 0;
  for (std::size_t i = skip + 1; i + skip < p.samples.size(); ++i) {
    if ((p.samples[i - 1] < 0) != (p.samples[i] < 0)) ++n;
  }
  return n;
}

TEST(WavFile, HeaderDescribesMono16BitAndRoundTrips) {
  Pcm p = tone(440, 24000, 0.25);
  std::string wav = wav_file(p);
  // 44 is the RIFF header of 12 bytes, the format chunk of 24 and the data chunk's own 8; these
  // 6000 samples make 12044 bytes.
  ASSERT_EQ(wav.size(), 44 + p.samples.size() * 2);
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 3])) << 24;
  };
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(u32(4), wav.size() - 8);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32(24), 24000u);
  EXPECT_EQ(u32(28), 48000u);  // bytes per second
  EXPECT_EQ(u32(40), p.samples.size() * 2);
  auto back = decode_audio(wav, 24000);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->samples, p.samples);
}

TEST(LittleEndianBytes, LowByteFirst) {
  std::int16_t s[] = {0x0102, -2};
  EXPECT_EQ(little_endian_bytes(s, 2), std::string("\x02\x01\xfe\xff", 4));
}

TEST(Resample, KeepsInBandTonesAndRemovesWhatCannotBeRepresented) {
  // 440 Hz survives 32 kHz -> 24 kHz with its pitch and level.
  auto low = resample(tone(440, 32000, 1.0), 24000);
  ASSERT_TRUE(low);
  EXPECT_NEAR(static_cast<double>(low->samples.size()), 24000, 64);
  EXPECT_NEAR(zero_crossings(*low), 880, 6);
  EXPECT_NEAR(rms(*low, 200), 0.5 / std::sqrt(2.0), 0.02);
  // 14 kHz is above the new Nyquist frequency (12 kHz): filtered out, where
  // dropping samples would fold it down to 10 kHz at full level.
  auto high = resample(tone(14000, 32000, 1.0), 24000);
  ASSERT_TRUE(high);
  // A level of 0.03 against the 0.354 that went in is a drop of about 21 dB; the 200 samples left
  // out at each end hide the filter's own start and stop.
  EXPECT_LT(rms(*high, 200), 0.03);
}

class Containers : public ::testing::TestWithParam<const char*> {};

TEST_P(Containers, DecodeToMono16k) {
  Pcm source = tone(440, 16000, 1.0);
  std::string file = testing::encode(source, GetParam());
  ASSERT_FALSE(file.empty()) << "could not make a " << GetParam() << " file";
  auto pcm = decode_audio(file, 16000);
  ASSERT_TRUE(pcm) << pcm.error();
  EXPECT_EQ(pcm->rate, 16000);
  EXPECT_NEAR(pcm->seconds(), 1.0, 0.12);
  EXPECT_NEAR(rms(*pcm, 1600), rms(source), 0.08);
  // 440 Hz in the middle 0.8 s (codec padding and priming at the ends left out).
  double middle = pcm->seconds() - 0.2;
  EXPECT_NEAR(zero_crossings(*pcm, 1600), 880 * middle, 12);
}

TEST_P(Containers, DecodeWhileTheRecordingArrivesToTheSameSamples) {
  Pcm source = tone(440, 16000, 2.0);
  std::string file = testing::encode(source, GetParam());
  ASSERT_FALSE(file.empty());
  auto whole = decode_audio(file, 16000);
  ASSERT_TRUE(whole) << whole.error();

  // The first two thirds, in odd-sized pieces; the rest only once the
  // decoder has given samples for what came so far.
  ByteStream in;
  std::mutex mutex;
  std::condition_variable got_some;
  std::vector<std::int16_t> got;
  std::thread recorder([&] {
    std::size_t split = file.size() * 2 / 3;
    for (std::size_t at = 0; at < split; at += 333)
      in.push(file.substr(at, std::min<std::size_t>(333, split - at)));
    {
      std::unique_lock lock(mutex);
      // The limit keeps a decoder that gives nothing early from hanging the test: the wait ends,
      // the check below fails, and the rest is still pushed and closed so that both threads
      // finish. An ASSERT here would return from the lambda with the stream open.
      got_some.wait_for(lock, std::chrono::seconds(10), [&] { return !got.empty(); });
      EXPECT_FALSE(got.empty()) << "nothing was decoded before the recording ended";
    }
    in.push(file.substr(split));
    in.close();
  });
  auto given = decode_stream(in, [&](std::span<const std::int16_t> piece) {
    std::lock_guard lock(mutex);
    got.insert(got.end(), piece.begin(), piece.end());
    got_some.notify_all();
    return true;
  });
  // Joined before the ASSERT, because returning with a joinable thread would end the whole
  // program; afterwards got can be read without the lock.
  recorder.join();
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(*given, got.size());
  EXPECT_EQ(got, whole->samples);
}

INSTANTIATE_TEST_SUITE_P(Recorder, Containers, ::testing::Values("webm", "ogg", "mp4"));

TEST(DecodeStream, EndsWhenAbandonedOrWhenNothingMoreComes) {
  std::string webm = testing::encode(tone(440, 16000, 1.0), "webm");
  auto keep = [](std::span<const std::int16_t>) { return true; };
  {
    ByteStream in;
    in.push(webm.substr(0, webm.size() / 2));
    // The stream is left open after half a file, so the decoder has to wait for more; the delay
    // gives it time to run out of bytes before the abandon comes.
    std::thread stop([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      in.abandon();
    });
    auto r = decode_stream(in, keep);
    stop.join();
    EXPECT_FALSE(r);
  }
  {
    ByteStream in(std::chrono::milliseconds(100));
    in.push(webm.substr(0, webm.size() / 2));
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(decode_stream(in, keep));
    // Well under the default ten seconds, so it passes only when the 100 ms given to this stream
    // is what ends the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  }
  {
    // The errors of decode_audio, for what is not a recording at all.
    ByteStream in;
    in.push("hello, this is text");
    in.close();
    auto r = decode_stream(in, keep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The audio could not be read. Send WebM, Ogg or MP4 audio.");
  }
}

TEST(DecodeAudio, RefusesWhatIsNotARecording) {
  std::string webm = testing::encode(tone(440, 16000, 1.0), "webm");
  struct Bad {
    std::string bytes;
    const char* error;
  };
  const char* unreadable = "The audio could not be read. Send WebM, Ogg or MP4 audio.";
  for (const auto& bad : std::vector<Bad>{
           {"", "The recording is empty."},
           {"hello, this is text", unreadable},
           {std::string(4096, '\0'), unreadable},
           // Playlists and concat lists name other files; they are never opened.
           {"#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile:///etc/passwd\n", unreadable},
           {"ffconcat version 1.0\nfile /etc/passwd\n", unreadable},
           {webm.substr(0, 40), unreadable},
       }) {
    auto r = decode_audio(bad.bytes);
    ASSERT_FALSE(r) << bad.bytes.size() << " bytes decoded";
    EXPECT_EQ(r.error(), bad.error);
  }
  auto too_long = decode_audio(testing::encode(tone(440, 16000, 3.0), "ogg"), 16000, 2.0);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "The recording is too long — keep it under 2 seconds.");
}

// A WAV file as other tools write them: any format tag, rate and layout.
struct WavHeader {
  std::uint16_t tag;  // 1: PCM
  std::uint16_t channels;
  std::uint32_t rate;
  std::uint16_t block_align;
  std::uint16_t bits;
  std::string extra;  // after the 16 bytes of the basic format chunk
};

// A block_align of 0 stands for the true one, two bytes a channel; any other value goes into the
// header as given, even one that contradicts the channels.
WavHeader pcm16(std::uint32_t rate, std::uint16_t channels = 1, std::uint16_t block_align = 0) {
  return {1,    channels,
          rate, block_align != 0 ? block_align : static_cast<std::uint16_t>(2 * channels),
          16,   ""};
}

// Chunk sizes come from the strings themselves, so they match what is written however odd the
// claims in h are. With no extra, the header takes 44 bytes.
std::string wav_with(const WavHeader& h, const std::string& data) {
  auto u16 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
  };
  auto u32 = [&](std::uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); };
  std::string fmt = u16(h.tag) + u16(h.channels) + u32(h.rate) + u32(h.rate * h.block_align) +
                    u16(h.block_align) + u16(h.bits) + h.extra;
  std::string body = "WAVEfmt " + u32(static_cast<std::uint32_t>(fmt.size())) + fmt + "data" +
                     u32(static_cast<std::uint32_t>(data.size())) + data;
  return "RIFF" + u32(static_cast<std::uint32_t>(body.size())) + body;
}

// The fixed start value gives the same bytes on every run, and the top byte is taken because the
// low bits of such a generator repeat after short cycles.
std::string noise_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// The peak never falls, so the difference around a call is how far it went past the earlier peak;
// on Linux the unit is kilobytes.
long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(DecodeAudio, StrangeRatesAndLayoutsAreRefusedBeforeAnythingBigIsMade) {
  // 64 KiB that claim one sample per second: resampled to 16 kHz as they
  // stand, one packet would become a gigabyte of silence.
  const char* unreadable = "The audio could not be read. Send WebM, Ogg or MP4 audio.";
  struct Case {
    const char* what;
    WavHeader header;
  };
  for (const auto& c : std::vector<Case>{
           {"1 Hz", pcm16(1, 1, 65534)},
           {"100 Hz", pcm16(100, 1, 65534)},
           {"a thousand channels", pcm16(16000, 1000)},
           {"two megahertz", pcm16(2000000)},
       }) {
    long before = peak_rss_kb();
    auto r = decode_audio(wav_with(c.header, noise_bytes(65534)));
    ASSERT_FALSE(r) << c.what << ": " << r->samples.size() << " samples";
    EXPECT_EQ(r.error(), unreadable) << c.what;
    EXPECT_LT(peak_rss_kb() - before, 32 * 1024) << c.what << " made the decoder grow";
  }
  // The usual rates of microphones and files still decode.
  for (std::uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u, 96000u}) {
    // A fifth of a second of two-byte samples: 8000 gives 3200 bytes, 1600 samples, 0.2 s.
    auto r = decode_audio(wav_with(pcm16(rate), noise_bytes(rate / 5 * 2)));
    ASSERT_TRUE(r) << rate << ": " << r.error();
    EXPECT_NEAR(r->seconds(), 0.2, 0.01) << rate;
  }
}

TEST(DecodeAudio, OnlyTheRecordersCodecsAreDecoded) {
  // Telephone and old PC codecs a WAV file may carry: refused, so that only
  // the decoders of the formats recorders make ever see what users send.
  struct Case {
    const char* codec;
    WavHeader header;
    std::size_t bytes;
  };
  // The length is given because the bytes hold a zero, at which a plain C string would end.
  const std::string adpcm_extra{"\x02\x00\xf9\x01", 4};  // 505 samples per block
  const std::string gsm_extra{"\x02\x00\x40\x01", 4};    // 320 samples per block
  for (const auto& c : std::vector<Case>{
           {"mu-law", {7, 1, 8000, 1, 8, ""}, 8000},
           {"A-law", {6, 1, 8000, 1, 8, ""}, 8000},
           {"IMA ADPCM", {0x11, 1, 8000, 256, 4, adpcm_extra}, 256 * 16},
           {"GSM 6.10", {0x31, 1, 8000, 65, 0, gsm_extra}, 65 * 25},
       }) {
    auto r = decode_audio(wav_with(c.header, noise_bytes(c.bytes)));
    ASSERT_FALSE(r) << c.codec << " was decoded to " << r->samples.size() << " samples";
    EXPECT_EQ(r.error(), "The audio could not be read. Send WebM, Ogg or MP4 audio.") << c.codec;
  }
}

TEST(DecodeAudio, DamagedFilesNeverCrash) {
  std::string webm = testing::encode(tone(440, 16000, 1.0), "webm");
  std::string mp4 = testing::encode(tone(440, 16000, 1.0), "mp4");
  for (const std::string* file : {&webm, &mp4}) {
    for (std::size_t cut = 0; cut < file->size(); cut += 97) {
      std::string damaged = *file;
      for (std::size_t i = cut; i < std::min(damaged.size(), cut + 16); ++i) damaged[i] ^= 0x5A;
      (void)decode_audio(damaged);
      (void)decode_audio(file->substr(0, cut));
    }
  }
  // Results are ignored because a damaged file may still decode in part; getting here without a
  // crash is the pass.
  SUCCEED();
}

}  // namespace
}  // namespace perlune::speech
