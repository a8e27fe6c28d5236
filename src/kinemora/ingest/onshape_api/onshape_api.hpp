#pragma once
// The Onshape REST client package: `Client`, `Onshape` and `OnshapeError`.
#include "kinemora/ingest/onshape_api/client.hpp"
#include "kinemora/ingest/onshape_api/onshape.hpp"
