#include "server/speech/audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "server/speech/test_audio.hpp"

namespace perlune::speech {
namespace {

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

double rms(const Pcm& p, std::size_t skip = 0) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = skip; i + skip < p.samples.size(); ++i, ++n) {
    double v = p.samples[i] / 32768.0;
    sum += v * v;
  }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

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

INSTANTIATE_TEST_SUITE_P(Recorder, Containers, ::testing::Values("webm", "ogg", "mp4"));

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
  SUCCEED();
}

}  // namespace
}  // namespace perlune::speech
