#pragma once
// The voice socket "/voice/ws?token=…": one utterance at a time in binary
// pieces, then {"type":"end"}; the server answers with the transcript, the
// reply text and the reply's speech as 24 kHz PCM, then "done".
#include <memory>

#include "server/http/cors.hpp"

namespace perlune::server::http {
class UpgradeRegistry;
}

namespace perlune::server::services {
struct Services;
struct CoachRuntime;
}  // namespace perlune::server::services

namespace perlune::server::ws {

// Pages of origins `cors` does not allow may not open it.
void register_voice_socket(http::UpgradeRegistry& upgrades, services::Services& s,
                           std::shared_ptr<services::CoachRuntime> runtime, http::Cors cors);

}  // namespace perlune::server::ws
