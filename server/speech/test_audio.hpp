#pragma once
// Test audio made at test time: speech from Festival's text2wave with the
// SLT HTS voice, and the recorder's containers encoded with libav.
#include <string>

#include "server/speech/audio.hpp"

namespace perlune::speech::testing {

// WAV bytes of the text spoken by text2wave; empty when text2wave is missing.
std::string spoken_wav(const std::string& text);

// The audio encoded as "webm" (Opus), "ogg" (Opus) or "mp4" (AAC, fragmented
// as browsers record it). Empty on failure.
std::string encode(const Pcm& pcm, const std::string& container);

}  // namespace perlune::speech::testing
