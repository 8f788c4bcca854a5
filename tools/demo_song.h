// The song that ships with the project: composed here, in code, so it owes nothing to anyone.
#pragma once

#include "mtm_builder.h"

MtmSong make_demo_song();
