#pragma once
// The channel between FestivalSynthesizer and its helper process
// (perlune-synthesizer): a stream socket on which the server sends one
// sentence at a time and the helper answers each with its samples or a
// failure. Both ends are on one machine, so numbers go in host order.
//
//   sentence: u32 length, then that many bytes of text
//   answer:   u8 0, u32 rate, u32 count, count int16 samples
//          or u8 1, u32 length, then that many bytes of message
//
// The helper answers once before any sentence, when its voice is loaded or
// could not be.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "server/speech/audio.hpp"

namespace perlune::speech::synthesis {

// The helper finds its end of the channel here.
constexpr int kChannelFd = 3;
constexpr std::size_t kMaxSentenceBytes = 4096;
constexpr std::size_t kMaxMessageBytes = 4096;
constexpr std::uint32_t kMaxRate = 48000;
constexpr std::uint32_t kMaxSamples = kMaxRate * 300;  // five minutes at the highest rate

// Voice names become part of a Festival command: letters, digits and '_'.
bool valid_voice_name(std::string_view voice);

Result<void> send_sentence(int fd, std::string_view sentence);
// The next sentence; nullopt when the other end has closed the channel.
Result<std::optional<std::string>> read_sentence(int fd);

Result<void> send_answer(int fd, const Result<Pcm>& answer);
// The helper's answer within `timeout`. The outer result fails when the
// channel does (closed, broken, too slow or malformed); the inner one is the
// helper's own answer.
Result<Result<Pcm>> read_answer(int fd, std::chrono::milliseconds timeout);

}  // namespace perlune::speech::synthesis
