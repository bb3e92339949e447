// Kept for callers written before the read and write helpers were joined;
// include "platform/whole_file.h" instead.
#pragma once

#include "platform/whole_file.h"
