// GlobalBlock lives with the shared records, for every subsystem.
#pragma once

#include "records/global_block.h"
