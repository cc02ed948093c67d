#pragma once

// The compiled-in web client in one include: the asset store, the asset
// origin's names, the content policy and the serving of requests.

#include "mv/assets/asset_store.hpp"
#include "mv/assets/origin.hpp"
#include "mv/assets/serve.hpp"
#include "mv/content_policy.hpp"

namespace mv::assets {

// The web client of this build (the folder MV_WEBAPP_DIR), as the library
// mv_webapp_bundle defines it: link that library into the executable. Static,
// read-only and safe to read from any thread.
const AssetStore& embedded_store();

}  // namespace mv::assets
