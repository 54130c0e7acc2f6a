#include "server/speech/audio.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace perlune::speech {
namespace {

// Only the containers and codecs recorders produce; nothing that opens
// other files or URLs (playlists, concat lists) is ever probed, and no other
// decoder ever sees what a user sent.
constexpr const char* kFormats = "matroska,webm,ogg,mov,mp4,m4a,3gp,3g2,mj2,wav";
constexpr const char* kCodecs = "opus,vorbis,aac,mp3,flac,pcm_s16le,pcm_f32le,pcm_s24le,pcm_u8";
constexpr AVCodecID kCodecIds[] = {
    AV_CODEC_ID_OPUS,      AV_CODEC_ID_VORBIS,    AV_CODEC_ID_AAC,
    AV_CODEC_ID_MP3,       AV_CODEC_ID_FLAC,      AV_CODEC_ID_PCM_S16LE,
    AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_U8};

// What microphones and sound files use. A rate or layout outside these is a
// damaged or hostile file, refused before the resampler sizes anything by it.
constexpr int kMinRate = 8000;
constexpr int kMaxRate = 192000;
constexpr int kMaxChannels = 8;

bool allowed_codec(AVCodecID id) {
  return std::find(std::begin(kCodecIds), std::end(kCodecIds), id) != std::end(kCodecIds);
}

bool usable_layout(int rate, int channels) {
  return rate >= kMinRate && rate <= kMaxRate && channels >= 1 && channels <= kMaxChannels;
}

// Where libavformat reads from: a whole recording in memory (seekable), or
// a ByteStream still arriving (read once, front to back).
struct Input {
  std::string_view whole;
  std::size_t pos = 0;
  ByteStream* stream = nullptr;
  bool abandoned = false;  // the stream stopped before its end
};

int read_packet(void* opaque, std::uint8_t* buf, int buf_size) {
  auto* in = static_cast<Input*>(opaque);
  if (in->stream != nullptr) {
    int n = in->stream->read(buf, buf_size);
    if (n < 0) in->abandoned = true;
    return n > 0 ? n : n == 0 ? AVERROR_EOF : AVERROR_EXIT;
  }
  std::size_t left = in->whole.size() - in->pos;
  if (left == 0) return AVERROR_EOF;
  std::size_t n = std::min(left, static_cast<std::size_t>(buf_size));
  std::memcpy(buf, in->whole.data() + in->pos, n);
  in->pos += n;
  return static_cast<int>(n);
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
  auto* in = static_cast<Input*>(opaque);
  auto size = static_cast<std::int64_t>(in->whole.size());
  if (whence & AVSEEK_SIZE) return size;
  std::int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = static_cast<std::int64_t>(in->pos);
      break;
    case SEEK_END:
      base = size;
      break;
    default:
      return -1;
  }
  std::int64_t target = base + offset;
  if (target < 0 || target > size) return -1;
  in->pos = static_cast<std::size_t>(target);
  return target;
}

struct IoDeleter {
  void operator()(AVIOContext* io) const {
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FormatDeleter {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

// Converts frames to mono s16 at the target rate, handing each result on.
class Converter {
 public:
  explicit Converter(int target_rate) : rate_(target_rate) {}
  ~Converter() { av_channel_layout_uninit(&layout_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool add(AVFrame* frame) {
    out_.clear();
    bool same = swr_ && frame->sample_rate == in_rate_ && frame->format == format_ &&
                av_channel_layout_compare(&frame->ch_layout, &layout_) == 0;
    if (!same) {
      // A stream may change its layout midway: what the old set-up still
      // holds comes out first.
      if (swr_ && !convert(nullptr, 0)) return false;
      if (!start(frame)) return false;
    }
    return convert(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
  }

  bool flush() {
    out_.clear();
    return !swr_ || convert(nullptr, 0);
  }

  // What the last add() or flush() made; valid until the next call.
  std::span<const std::int16_t> output() const { return out_; }

 private:
  bool start(AVFrame* frame) {
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* s = nullptr;
    if (swr_alloc_set_opts2(&s, &mono, AV_SAMPLE_FMT_S16, rate_, &frame->ch_layout,
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                            nullptr) < 0 ||
        swr_init(s) < 0) {
      swr_free(&s);
      return false;
    }
    swr_.reset(s);
    in_rate_ = frame->sample_rate;
    format_ = frame->format;
    av_channel_layout_uninit(&layout_);
    return av_channel_layout_copy(&layout_, &frame->ch_layout) == 0;
  }

  // Appends to out_. The room is sized from what was decoded (the frame's
  // samples and what the resampler holds), at rates already checked.
  bool convert(const std::uint8_t** in, int in_count) {
    int room = swr_get_out_samples(swr_.get(), in_count);
    if (room < 0) return false;
    if (room == 0) return true;
    std::size_t at = out_.size();
    out_.resize(at + static_cast<std::size_t>(room));
    auto* dst = reinterpret_cast<std::uint8_t*>(out_.data() + at);
    int got = swr_convert(swr_.get(), &dst, room, in, in_count);
    if (got < 0) {
      out_.resize(at);
      return false;
    }
    out_.resize(at + static_cast<std::size_t>(got));
    return true;
  }

  int rate_;
  int in_rate_ = 0;
  int format_ = -1;
  AVChannelLayout layout_{};
  std::unique_ptr<SwrContext, SwrDeleter> swr_;
  std::vector<std::int16_t> out_;
};

const char* kUnreadable = "The audio could not be read. Send WebM, Ogg or MP4 audio.";

// The one decoder behind decode_audio and decode_stream.
Result<std::size_t> decode(Input& input, const PcmSink& sink, int target_rate, double max_seconds) {
  // libav's own chatter about damaged input would flood the server log.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
  constexpr int kBuffer = 1 << 15;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
  if (buffer == nullptr) return fail("out of memory");
  // A stream is read front to back only: without a seek function, demuxers
  // never look for an index at the end of a file that has no end yet.
  std::unique_ptr<AVIOContext, IoDeleter> io(avio_alloc_context(
      buffer, kBuffer, 0, &input, read_packet, nullptr, input.stream != nullptr ? nullptr : seek));
  if (!io) {
    av_free(buffer);
    return fail("out of memory");
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) return fail("out of memory");
  raw->pb = io.get();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw->format_whitelist = av_strdup(kFormats);
  raw->codec_whitelist = av_strdup(kCodecs);
  raw->protocol_whitelist = av_strdup("none");
  if (input.stream != nullptr) {
    // Enough to know the codec; reading further ahead would wait for audio
    // the user has not said yet.
    raw->probesize = 1 << 14;
    raw->max_analyze_duration = AV_TIME_BASE / 10;
  }
  if (avformat_open_input(&raw, nullptr, nullptr, nullptr) < 0) return fail(kUnreadable);
  std::unique_ptr<AVFormatContext, FormatDeleter> fmt(raw);
  if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return fail(kUnreadable);
  const AVCodec* codec = nullptr;
  int stream = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0 || codec == nullptr) return fail("The recording has no audio in it.");
  const AVCodecParameters* par = fmt->streams[stream]->codecpar;
  if (!allowed_codec(codec->id) || !usable_layout(par->sample_rate, par->ch_layout.nb_channels)) {
    return fail(kUnreadable);
  }
  std::unique_ptr<AVCodecContext, CodecDeleter> dec(avcodec_alloc_context3(codec));
  if (!dec || avcodec_parameters_to_context(dec.get(), par) < 0 ||
      avcodec_open2(dec.get(), codec, nullptr) < 0) {
    return fail(kUnreadable);
  }
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!packet || !frame) return fail("out of memory");

  Converter conv(target_rate);
  auto max_samples = static_cast<std::size_t>(max_seconds * target_rate);
  double decoded_seconds = 0;  // of the source, counted before converting
  std::size_t given = 0;
  enum class Stop { no, too_long, unusable, by_sink } stop = Stop::no;
  bool broken = false;
  auto hand_on = [&] {
    auto piece = conv.output();
    if (piece.empty()) return;
    if (given + piece.size() > max_samples) {
      stop = Stop::too_long;
      return;
    }
    given += piece.size();
    if (!sink(piece)) stop = Stop::by_sink;
  };
  auto drain = [&] {
    while (stop == Stop::no) {
      int r = avcodec_receive_frame(dec.get(), frame.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) {
        broken = true;  // a damaged frame; keep what decoded so far
        return;
      }
      // Checked on every frame, before converting it: a stream may change
      // its layout midway, and a long frame must not become a big buffer.
      // (The exact limit is kept on what comes out; this one has slack.)
      if (!usable_layout(frame->sample_rate, frame->ch_layout.nb_channels)) {
        stop = Stop::unusable;
      } else {
        decoded_seconds += static_cast<double>(frame->nb_samples) / frame->sample_rate;
        if (decoded_seconds > max_seconds + 0.5) {
          stop = Stop::too_long;
        } else if (!conv.add(frame.get())) {
          stop = Stop::unusable;
        } else {
          hand_on();
        }
      }
      av_frame_unref(frame.get());
    }
  };
  while (stop == Stop::no && av_read_frame(fmt.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream) {
      int r = avcodec_send_packet(dec.get(), packet.get());
      if (r < 0 && r != AVERROR(EAGAIN)) broken = true;
    }
    av_packet_unref(packet.get());
    drain();
  }
  if (input.abandoned) return fail("the recording stopped arriving");
  if (stop == Stop::no) {
    avcodec_send_packet(dec.get(), nullptr);
    drain();
  }
  if (stop == Stop::no) {
    if (conv.flush()) hand_on();
  }
  switch (stop) {
    case Stop::too_long:
      return fail("The recording is too long — keep it under " +
                  std::to_string(static_cast<int>(max_seconds)) + " seconds.");
    case Stop::unusable:
      return fail(kUnreadable);
    case Stop::by_sink:
    case Stop::no:
      break;
  }
  if (given == 0) return fail(broken ? kUnreadable : "The recording is empty.");
  return given;
}

}  // namespace

Result<Pcm> decode_audio(std::string_view bytes, int target_rate, double max_seconds) {
  if (bytes.empty()) return fail("The recording is empty.");
  Input input{bytes};
  Pcm out;
  out.rate = target_rate;
  auto r = decode(
      input,
      [&](std::span<const std::int16_t> piece) {
        out.samples.insert(out.samples.end(), piece.begin(), piece.end());
        return true;
      },
      target_rate, max_seconds);
  if (!r) return fail(r.error());
  return out;
}

void ByteStream::push(std::string_view bytes) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || abandoned_) return;
    // What the decoder has read is dropped before the buffer grows again.
    if (read_ == bytes_.size() || read_ >= (1u << 16)) {
      bytes_.erase(0, read_);
      read_ = 0;
    }
    bytes_.append(bytes);
  }
  arrived_.notify_all();
}

void ByteStream::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  arrived_.notify_all();
}

void ByteStream::abandon() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  arrived_.notify_all();
}

int ByteStream::read(std::uint8_t* out, int size) {
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, stall_limit_,
                         [&] { return abandoned_ || closed_ || read_ < bytes_.size(); })) {
    abandoned_ = true;
  }
  if (abandoned_) return -1;
  std::size_t n = std::min(bytes_.size() - read_, static_cast<std::size_t>(std::max(size, 0)));
  std::memcpy(out, bytes_.data() + read_, n);
  read_ += n;
  return static_cast<int>(n);
}

Result<std::size_t> decode_stream(ByteStream& in, const PcmSink& out, int target_rate,
                                  double max_seconds) {
  Input input{{}, 0, &in};
  return decode(input, out, target_rate, max_seconds);
}

Result<Pcm> resample(const Pcm& in, int target_rate) {
  if (in.rate == target_rate) return in;
  if (in.rate <= 0 || target_rate <= 0) return fail("bad sample rate");
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  SwrContext* s = nullptr;
  if (swr_alloc_set_opts2(&s, &mono, AV_SAMPLE_FMT_S16, target_rate, &mono, AV_SAMPLE_FMT_S16,
                          in.rate, 0, nullptr) < 0 ||
      swr_init(s) < 0) {
    swr_free(&s);
    return fail("could not set up resampling");
  }
  std::unique_ptr<SwrContext, SwrDeleter> swr(s);
  Pcm out;
  out.rate = target_rate;
  auto convert = [&](const std::uint8_t** src, int count) -> bool {
    int room = swr_get_out_samples(swr.get(), count);
    if (room <= 0) return room == 0;
    std::size_t at = out.samples.size();
    out.samples.resize(at + static_cast<std::size_t>(room));
    auto* dst = reinterpret_cast<std::uint8_t*>(out.samples.data() + at);
    int got = swr_convert(swr.get(), &dst, room, src, count);
    if (got < 0) return false;
    out.samples.resize(at + static_cast<std::size_t>(got));
    return true;
  };
  const auto* src = reinterpret_cast<const std::uint8_t*>(in.samples.data());
  if (!convert(&src, static_cast<int>(in.samples.size())) || !convert(nullptr, 0)) {
    return fail("resampling failed");
  }
  return out;
}

std::string little_endian_bytes(const std::int16_t* samples, std::size_t count) {
  std::string out(count * 2, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    auto v = static_cast<std::uint16_t>(samples[i]);
    out[2 * i] = static_cast<char>(v & 0xFF);
    out[2 * i + 1] = static_cast<char>(v >> 8);
  }
  return out;
}

std::string wav_file(const Pcm& pcm) {
  auto u32 = [](std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
      s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  auto u16 = [](std::uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  };
  auto data_size = static_cast<std::uint32_t>(pcm.samples.size() * 2);
  auto rate = static_cast<std::uint32_t>(pcm.rate);
  std::string out = "RIFF" + u32(36 + data_size) + "WAVE";
  out += "fmt " + u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate * 2) + u16(2) + u16(16);
  out += "data" + u32(data_size);
  out += little_endian_bytes(pcm.samples.data(), pcm.samples.size());
  return out;
}

}  // namespace perlune::speech
