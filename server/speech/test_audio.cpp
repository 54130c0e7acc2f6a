#include "server/speech/test_audio.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

extern char** environ;

namespace perlune::speech::testing {

std::string spoken_wav(const std::string& text) {
  namespace fs = std::filesystem;
  char dir_template[] = "/tmp/perlune-speech-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return "";
  fs::path dir(dir_template);
  fs::path in = dir / "text.txt", out = dir / "speech.wav";
  std::ofstream(in) << text << "\n";
  std::string eval = "(voice_cmu_us_slt_arctic_hts)";
  std::string in_s = in.string(), out_s = out.string();
  const char* argv[] = {"text2wave", "-eval",       eval.c_str(), in_s.c_str(),
                        "-o",        out_s.c_str(), nullptr};
  pid_t pid = 0;
  std::string bytes;
  if (posix_spawnp(&pid, "text2wave", nullptr, nullptr, const_cast<char* const*>(argv), environ) ==
      0) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      std::ifstream f(out, std::ios::binary);
      std::ostringstream ss;
      ss << f.rdbuf();
      bytes = ss.str();
    }
  }
  fs::remove_all(dir);
  return bytes;
}

std::string encode(const Pcm& pcm, const std::string& container) {
  bool aac = container == "mp4";
  const AVCodec* codec = avcodec_find_encoder_by_name(aac ? "aac" : "libopus");
  const char* muxer = container == "webm" ? "webm" : container == "ogg" ? "ogg" : "mp4";
  if (codec == nullptr) return "";
  AVFormatContext* fmt = nullptr;
  if (avformat_alloc_output_context2(&fmt, nullptr, muxer, nullptr) < 0) return "";
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  av_channel_layout_copy(&enc->ch_layout, &mono);
  enc->sample_rate = aac ? 44100 : 48000;
  enc->sample_fmt = aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
  enc->bit_rate = 64000;
  enc->time_base = AVRational{1, enc->sample_rate};
  if (fmt->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  std::string result;
  AVStream* st = avformat_new_stream(fmt, nullptr);
  uint8_t* buf = nullptr;
  SwrContext* swr = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  int64_t pts = 0;
  auto write_packets = [&]() {
    while (avcodec_receive_packet(enc, pkt) == 0) {
      av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      av_interleaved_write_frame(fmt, pkt);
    }
  };
  do {
    if (avcodec_open2(enc, codec, nullptr) < 0) break;
    avcodec_parameters_from_context(st->codecpar, enc);
    st->time_base = enc->time_base;
    if (avio_open_dyn_buf(&fmt->pb) < 0) break;
    AVDictionary* opts = nullptr;
    if (aac) av_dict_set(&opts, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    if (avformat_write_header(fmt, &opts) < 0) {
      av_dict_free(&opts);
      break;
    }
    av_dict_free(&opts);
    swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &mono,
                        AV_SAMPLE_FMT_S16, pcm.rate, 0, nullptr);
    swr_init(swr);
    int out_max = swr_get_out_samples(swr, static_cast<int>(pcm.samples.size())) + 1024;
    fifo = av_audio_fifo_alloc(enc->sample_fmt, 1, out_max);
    uint8_t* tmp[1] = {nullptr};
    av_samples_alloc(tmp, nullptr, 1, out_max, enc->sample_fmt, 0);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(pcm.samples.data());
    int got = swr_convert(swr, tmp, out_max, &src, static_cast<int>(pcm.samples.size()));
    av_audio_fifo_write(fifo, reinterpret_cast<void**>(tmp), got);
    got = swr_convert(swr, tmp, out_max, nullptr, 0);
    if (got > 0) av_audio_fifo_write(fifo, reinterpret_cast<void**>(tmp), got);
    av_freep(&tmp[0]);
    int frame_size = enc->frame_size > 0 ? enc->frame_size : 960;
    while (av_audio_fifo_size(fifo) > 0) {
      int n = std::min(frame_size, av_audio_fifo_size(fifo));
      av_frame_unref(frame);
      frame->nb_samples = frame_size;
      frame->format = enc->sample_fmt;
      frame->sample_rate = enc->sample_rate;
      av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
      av_frame_get_buffer(frame, 0);
      av_samples_set_silence(frame->data, 0, frame_size, 1, enc->sample_fmt);
      av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n);
      frame->pts = pts;
      pts += frame_size;
      avcodec_send_frame(enc, frame);
      write_packets();
    }
    avcodec_send_frame(enc, nullptr);
    write_packets();
    av_write_trailer(fmt);
    int size = avio_close_dyn_buf(fmt->pb, &buf);
    fmt->pb = nullptr;
    result.assign(reinterpret_cast<char*>(buf), static_cast<std::size_t>(size));
    av_free(buf);
  } while (false);
  if (fmt->pb != nullptr) {
    uint8_t* discard = nullptr;
    avio_close_dyn_buf(fmt->pb, &discard);
    av_free(discard);
  }
  av_audio_fifo_free(fifo);
  swr_free(&swr);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&enc);
  avformat_free_context(fmt);
  return result;
}

}  // namespace perlune::speech::testing
