#pragma once

// The client model's copy of the settings, apart from the server actions so that the settings
// setters need no more of the model than this.

#include "client/client/model.hpp"
#include "client/native/state.hpp"

namespace marvek::client::client {

// Replaces the model's copy of the settings (nicknames, friends and the flags it reads), as the
// desktop does after every settings change.
void replace_model_settings(Client& client, const native::ModelSettings& settings);

}  // namespace marvek::client::client
