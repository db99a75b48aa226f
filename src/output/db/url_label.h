#pragma once
// How database URLs appear in messages, labels and logs: never with a
// password.

#include <string>
#include <string_view>

#include "output/db/write_mode.h"

namespace vostrel {

// `url` with every password replaced by "****": the password of the user
// information ("postgres://u:****@host/db"), and the value of query
// parameters that carry one (password, pass, passwd, pwd, sslpassword; any
// case). File URLs ("sqlite:", "sqlite://", "file:") are shown as
// "sqlite:{path}". Text that is no URL loses everything between its first
// ":" and its last "@" when it has an "@". Never fails.
std::string mask_url_password(std::string_view url);

// "{url} · table={table} · mode={mode}" with the URL masked as above.
std::string db_target_label(std::string_view url, std::string_view table, DbWriteMode mode);

}  // namespace vostrel
