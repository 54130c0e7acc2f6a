#include "server/auth/limits.hpp"

namespace perlune::server::auth {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Sign-in: three free failures per address and client, then 30 s, doubling up
// to 15 minutes; twenty per client over any addresses. Sign-up: a few per
// client an hour. Mails: five per address and client in 15 minutes, twenty
// per address and twenty per client an hour. Mailed codes: five wrong guesses
// per purpose, address and client an hour; thirty wrong codes or links per
// client in 15 minutes. Six digits allow a few guesses, never a search.
Limits::Limits(store::Store& store, std::int64_t signups_per_hour)
    : signin(store, "sign-in", {3, seconds(30), minutes(15), hours(24)}),
      signin_client(store, "sign-in-client", {20, minutes(1), minutes(15), hours(1)}),
      signup(store, "sign-up", {signups_per_hour, minutes(1), hours(1), hours(1)}),
      mail(store, "mail", {5, minutes(15), minutes(15), minutes(15)}),
      mail_address(store, "mail-address", {20, hours(1), hours(1), hours(1)}),
      mail_client(store, "mail-client", {20, hours(1), hours(1), hours(1)}),
      code(store, "code", {4, hours(1), hours(1), hours(1)}),
      code_address(store, "code-address",
                   {kWrongCodesPerAddress, hours(1), hours(1), hours(1)}),
      guesses(store, "code-client", {29, minutes(15), minutes(15), minutes(15)}) {}

}  // namespace perlune::server::auth
