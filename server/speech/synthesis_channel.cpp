/*
 * Packs and unpacks the frames that carry sentences and answers over the channel. The send
 * functions build a whole frame in a string and pass it to send_all in one call; the read
 * functions take a frame field by field through read_exact and check each length before making
 * room for it. Nothing is kept between calls, so after a failed read the stream may stand in the
 * middle of a frame, and the callers give the channel up instead of reading on.
 */
#include "server/speech/synthesis_channel.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "common/posix_io.hpp"

namespace perlune::speech::synthesis {
namespace {

using Clock = std::chrono::steady_clock;

// Exactly `size` bytes. `deadline` nullopt waits as long as it takes. At the
// end of the stream before the first byte, `ended` is set and no error given.
Result<void> read_exact(int fd, void* into, std::size_t size,
                        std::optional<Clock::time_point> deadline, bool* ended = nullptr) {
  auto* p = static_cast<char*>(into);
  std::size_t got = 0;
  while (got < size) {
    if (deadline) {
      // Rounded down, so less than a millisecond left counts as too late.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return fail("the synthesizer did not answer in time");
      pollfd pfd{fd, POLLIN, 0};
      // The cap keeps the wait within poll's int; with 90 s left, this waits up to 60 s and the
      // next turn takes the remaining 30.
      int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
      if (ready < 0 && errno != EINTR) return fail(errno_message(errno));
      // A poll that timed out or was interrupted goes round again, where the deadline decides.
      if (ready <= 0) continue;
    }
    ssize_t n = ::read(fd, p + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_message(errno));
    }
    if (n == 0) {
      if (got == 0 && ended != nullptr) {
        *ended = true;
        return {};
      }
      return fail("the synthesizer closed its channel");
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

template <typename T>
void put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

bool valid_voice_name(std::string_view voice) {
  return !voice.empty() && voice.size() <= 100 &&
         std::all_of(voice.begin(), voice.end(), [](char c) {
           // isalnum is undefined for a negative char, hence the cast.
           return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
         });
}

Result<void> send_sentence(int fd, std::string_view sentence) {
  if (sentence.size() > kMaxSentenceBytes) return fail("the sentence is too long to speak");
  std::string frame;
  put(frame, static_cast<std::uint32_t>(sentence.size()));
  frame.append(sentence);
  return send_all(fd, frame);
}

Result<std::optional<std::string>> read_sentence(int fd) {
  std::uint32_t size = 0;
  bool ended = false;
  if (auto r = read_exact(fd, &size, sizeof size, std::nullopt, &ended); !r) return fail(r.error());
  // Only an end between frames is a normal close; one inside the length or the text is a failure.
  if (ended) return std::optional<std::string>();
  if (size > kMaxSentenceBytes) return fail("a sentence longer than the channel allows");
  std::string text(size, '\0');
  if (auto r = read_exact(fd, text.data(), size, std::nullopt); !r) return fail(r.error());
  return std::optional<std::string>(std::move(text));
}

Result<void> send_answer(int fd, const Result<Pcm>& answer) {
  std::string frame;
  if (answer) {
    put(frame, std::uint8_t{0});
    put(frame, static_cast<std::uint32_t>(answer->rate));
    // The same clamped count goes into the header and sizes the data, so an overlong answer loses
    // its tail but still passes read_answer's check.
    auto count =
        static_cast<std::uint32_t>(std::min<std::size_t>(answer->samples.size(), kMaxSamples));
    put(frame, count);
    frame.append(reinterpret_cast<const char*>(answer->samples.data()),
                 count * sizeof(std::int16_t));
  } else {
    std::string_view message(answer.error());
    message = message.substr(0, kMaxMessageBytes);
    put(frame, std::uint8_t{1});
    put(frame, static_cast<std::uint32_t>(message.size()));
    frame.append(message);
  }
  return send_all(fd, frame);
}

Result<Result<Pcm>> read_answer(int fd, std::chrono::milliseconds timeout) {
  // One deadline covers the whole answer, so bytes that trickle in do not extend it.
  const auto deadline = Clock::now() + timeout;
  std::uint8_t status = 0;
  if (auto r = read_exact(fd, &status, 1, deadline); !r) return fail(r.error());
  if (status == 1) {
    std::uint32_t size = 0;
    if (auto r = read_exact(fd, &size, sizeof size, deadline); !r) return fail(r.error());
    if (size > kMaxMessageBytes) return fail("the synthesizer sent a malformed answer");
    std::string message(size, '\0');
    if (auto r = read_exact(fd, message.data(), size, deadline); !r) return fail(r.error());
    // Wrapped as the inner result: a bare fail would be the outer one, on which
    // SynthesizerProcess::speak kills the helper and tries again.
    return Result<Pcm>(fail(std::move(message)));
  }
  if (status != 0) return fail("the synthesizer sent a malformed answer");
  std::uint32_t rate = 0, count = 0;
  if (auto r = read_exact(fd, &rate, sizeof rate, deadline); !r) return fail(r.error());
  if (auto r = read_exact(fd, &count, sizeof count, deadline); !r) return fail(r.error());
  // A count of 0 passes, since the helper's ready answer has no samples, but its rate must still
  // be nonzero.
  if (rate == 0 || rate > kMaxRate || count > kMaxSamples) {
    return fail("the synthesizer sent a malformed answer");
  }
  Pcm pcm;
  pcm.rate = static_cast<int>(rate);
  pcm.samples.resize(count);
  if (auto r = read_exact(fd, pcm.samples.data(), count * sizeof(std::int16_t), deadline); !r) {
    return fail(r.error());
  }
  return Result<Pcm>(std::move(pcm));
}

}  // namespace perlune::speech::synthesis
