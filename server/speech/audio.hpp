#pragma once
// Audio in and out of the speech engines: decoding what the recorder sends
// (WebM/Opus, Ogg/Opus, MP4/AAC, and WAV) to mono 16-bit PCM at the rate a
// recogniser wants, whole or while it arrives; resampling; and WAV files for
// spoken nudges.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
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

// Gets audio piece by piece as it is ready; returning false stops the work.
using PcmSink = std::function<bool(std::span<const std::int16_t>)>;

// Decodes a whole recording and resamples it to mono at target_rate. Longer
// than max_seconds is an error, as is anything that is not one of the
// recorder's formats. The error messages are fit to show to the user.
Result<Pcm> decode_audio(std::string_view bytes, int target_rate = 16000,
                         double max_seconds = 120.0);

// A recording that arrives in pieces, handed from the thread that receives
// them to the one that decodes them (decode_stream).
class ByteStream {
 public:
  // Nothing new for `stall_limit` while the decoder waits abandons the
  // stream: a recorder sends a piece every fraction of a second.
  explicit ByteStream(std::chrono::milliseconds stall_limit = std::chrono::seconds(10))
      : stall_limit_(stall_limit) {}

  void push(std::string_view bytes);
  // No more pieces: decoding ends once what came is read.
  void close();
  // Decoding ends at once, with an error.
  void abandon();
  // For the decoder: up to `size` bytes, waiting for them; 0 at the end,
  // -1 once abandoned.
  int read(std::uint8_t* out, int size);

 private:
  std::chrono::milliseconds stall_limit_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string bytes_;
  std::size_t read_ = 0;
  bool closed_ = false;
  bool abandoned_ = false;
};

// Decodes a recording while it arrives, giving `out` mono PCM at target_rate
// as soon as each part is decoded; blocks until `in` is closed and read, or
// `out` says stop. The formats, limits and errors of decode_audio, except
// that an MP4 file must carry its index first (as recorders write it). The
// number of samples given to `out` on success.
Result<std::size_t> decode_stream(ByteStream& in, const PcmSink& out, int target_rate = 16000,
                                  double max_seconds = 120.0);

// Band-limited resampling (libswresample), not sample dropping.
Result<Pcm> resample(const Pcm& in, int target_rate);

// A RIFF/WAVE file: mono, 16-bit little-endian.
std::string wav_file(const Pcm& pcm);

// Samples as little-endian bytes, the wire form "pcm_s16le_24000".
std::string little_endian_bytes(const std::int16_t* samples, std::size_t count);

}  // namespace perlune::speech
