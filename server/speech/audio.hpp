#pragma once
// Audio in and out of the speech engines: decoding what the recorder sends
// (WebM/Opus, Ogg/Opus, MP4/AAC, and WAV) to mono 16-bit PCM at the rate a
// recogniser wants, resampling, and WAV files for spoken nudges.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace perlune::speech {

struct Pcm {
  int rate = 16000;
  std::vector<std::int16_t> samples;  // mono

  double seconds() const { return rate > 0 ? static_cast<double>(samples.size()) / rate : 0.0; }
};

// Decodes a whole recording and resamples it to mono at target_rate. Longer
// than max_seconds is an error, as is anything that is not one of the
// recorder's formats. The error messages are fit to show to the user.
Result<Pcm> decode_audio(std::string_view bytes, int target_rate = 16000,
                         double max_seconds = 120.0);

// Band-limited resampling (libswresample), not sample dropping.
Result<Pcm> resample(const Pcm& in, int target_rate);

// A RIFF/WAVE file: mono, 16-bit little-endian.
std::string wav_file(const Pcm& pcm);

// Samples as little-endian bytes, the wire form "pcm_s16le_24000".
std::string little_endian_bytes(const std::int16_t* samples, std::size_t count);

}  // namespace perlune::speech
