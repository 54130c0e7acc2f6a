#pragma once
// Every attempt limit of the account routes. Each is counted in the store,
// so every server instance on one database shares the counts. A limit keyed
// by address alone would let anyone lock the owner out, so addresses are
// counted together with the client; clients are counted on their own as
// well, so a new address each time gains nothing.
#include <cstdint>

#include "server/auth/backoff.hpp"

namespace perlune::server::auth {

struct Limits {
  Limits(store::Store& store, std::int64_t signups_per_hour);

  Backoff signin;         // failed sign-ins per address and client
  Backoff signin_client;  // failed sign-ins per client, any address
  Backoff signup;         // sign-ups per client
  Backoff mail;           // mails per address and client
  Backoff mail_address;   // mails per address, any client
  Backoff mail_client;    // mails per client, any address
  Backoff code;           // wrong codes per purpose, address and client
  Backoff code_address;   // wrong codes per purpose and address, any client
  Backoff guesses;        // wrong codes and links per client
};

// Wrong codes for one address, from any clients, after which its codes stop
// working (the owner asks for a new mail); no client can reach it alone.
inline constexpr std::int64_t kWrongCodesPerAddress = 10;

}  // namespace perlune::server::auth
