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
// other files or URLs (playlists, concat lists) is ever probed.
constexpr const char* kFormats = "matroska,webm,ogg,mov,mp4,m4a,3gp,3g2,mj2,wav";
constexpr const char* kCodecs = "opus,vorbis,aac,mp3,flac,pcm_s16le,pcm_f32le,pcm_s24le,pcm_u8";

struct MemoryInput {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
};

int read_packet(void* opaque, std::uint8_t* buf, int buf_size) {
  auto* in = static_cast<MemoryInput*>(opaque);
  std::size_t left = in->size - in->pos;
  if (left == 0) return AVERROR_EOF;
  std::size_t n = std::min(left, static_cast<std::size_t>(buf_size));
  std::memcpy(buf, in->data + in->pos, n);
  in->pos += n;
  return static_cast<int>(n);
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
  auto* in = static_cast<MemoryInput*>(opaque);
  auto size = static_cast<std::int64_t>(in->size);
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

// Converts frames to mono s16 at the target rate, appending to out.
class Converter {
 public:
  explicit Converter(int target_rate) : rate_(target_rate) {}

  bool add(AVFrame* frame, std::vector<std::int16_t>& out) {
    if (!swr_) {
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
    }
    return convert(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples, out);
  }

  bool flush(std::vector<std::int16_t>& out) { return !swr_ || convert(nullptr, 0, out); }

 private:
  bool convert(const std::uint8_t** in, int in_count, std::vector<std::int16_t>& out) {
    int room = swr_get_out_samples(swr_.get(), in_count);
    if (room < 0) return false;
    if (room == 0) return true;
    std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(room));
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + at);
    int got = swr_convert(swr_.get(), &dst, room, in, in_count);
    if (got < 0) {
      out.resize(at);
      return false;
    }
    out.resize(at + static_cast<std::size_t>(got));
    return true;
  }

  int rate_;
  std::unique_ptr<SwrContext, SwrDeleter> swr_;
};

const char* kUnreadable = "The audio could not be read. Send WebM, Ogg or MP4 audio.";

}  // namespace

Result<Pcm> decode_audio(std::string_view bytes, int target_rate, double max_seconds) {
  // libav's own chatter about damaged input would flood the server log.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
  if (bytes.empty()) return fail("The recording is empty.");
  MemoryInput input{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  constexpr int kBuffer = 1 << 15;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
  if (buffer == nullptr) return fail("out of memory");
  std::unique_ptr<AVIOContext, IoDeleter> io(
      avio_alloc_context(buffer, kBuffer, 0, &input, read_packet, nullptr, seek));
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
  if (avformat_open_input(&raw, nullptr, nullptr, nullptr) < 0) return fail(kUnreadable);
  std::unique_ptr<AVFormatContext, FormatDeleter> fmt(raw);
  if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return fail(kUnreadable);
  const AVCodec* codec = nullptr;
  int stream = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0 || codec == nullptr) return fail("The recording has no audio in it.");
  std::unique_ptr<AVCodecContext, CodecDeleter> dec(avcodec_alloc_context3(codec));
  if (!dec || avcodec_parameters_to_context(dec.get(), fmt->streams[stream]->codecpar) < 0 ||
      avcodec_open2(dec.get(), codec, nullptr) < 0) {
    return fail(kUnreadable);
  }
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!packet || !frame) return fail("out of memory");

  Pcm out;
  out.rate = target_rate;
  Converter conv(target_rate);
  auto max_samples = static_cast<std::size_t>(max_seconds * target_rate);
  bool broken = false;
  auto drain = [&]() -> bool {
    while (true) {
      int r = avcodec_receive_frame(dec.get(), frame.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) {
        broken = true;  // a damaged frame; keep what decoded so far
        return true;
      }
      bool ok = conv.add(frame.get(), out.samples);
      av_frame_unref(frame.get());
      if (!ok) return false;
      if (out.samples.size() > max_samples) return false;
    }
  };
  while (av_read_frame(fmt.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream) {
      int r = avcodec_send_packet(dec.get(), packet.get());
      if (r < 0 && r != AVERROR(EAGAIN)) broken = true;
    }
    av_packet_unref(packet.get());
    if (!drain()) break;
  }
  avcodec_send_packet(dec.get(), nullptr);
  drain();
  conv.flush(out.samples);
  if (out.samples.size() > max_samples) {
    return fail("The recording is too long — keep it under " +
                std::to_string(static_cast<int>(max_seconds)) + " seconds.");
  }
  if (out.samples.empty()) {
    return fail(broken ? kUnreadable : "The recording is empty.");
  }
  return out;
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
